#!/usr/bin/python3
"""Makes the speech-model graphs that the engine's benchmark and its agreement test run: four models of
the shapes speech systems use, with random weights, exported by torch at opset 17.

    /usr/bin/python3 Benchmarks/make_speech_models.py --size test|bench OUTPUT_FOLDER

writes OUTPUT_FOLDER/<name>.onnx and OUTPUT_FOLDER/<name>.inputs.json (the inputs to run it on:
{"inputs": [{"name", "type": "float32"|"int64", "shape", "data"}]}; an input of more than 2^16 values
has "file", the name of a file beside it holding its values as raw little-endian numbers, instead of
"data") for

  conformer   a FastConformer-style encoder: 8x convolutional subsampling (depthwise-separable), lengths
              through the subsampling, relative-position self-attention with a padding mask, the
              convolution module (pointwise, GLU, depthwise 1-D, batch norm, SiLU) and macaron
              feed-forward blocks with SiLU
  transducer  an LSTM prediction network with its joint network, one decoding step with states
  ecapa       an ECAPA-style speaker embedder: SE-Res2Net blocks with dilated convolutions, multi-layer
              aggregation and attentive statistics pooling
  decoder     a transformer decoder step with a key/value cache, self- and cross-attention, GELU
  vocoder     a HiFi-GAN-style vocoder: mel bands through four transposed-convolution upsampling stages
              (x8, x8, x2, x2), each followed by three residual stacks of dilated 1-D convolutions with
              leaky ReLU, to waveform samples (80 bands of 94 frames to 24,064 samples: 1 s at 24 kHz)
  gpt         a GPT-style decoder step: token and position embeddings, pre-norm self-attention over a
              key/value cache given per layer (past_key_N, past_value_N in, present_key_N,
              present_value_N out, one position longer), GELU feed-forward, logits
  keyword     a small keyword-spotting net on 1 s of cepstra: 2-D convolutions with max pooling, a
              maxout pair (Max), a 1-D convolution over time, a max over time, a linear layer
  textenc     a StyleTTS2-style text encoder: token embeddings, 1-D convolutions each with a layer norm
              over the channels and leaky ReLU, padding masked by the length, a bidirectional LSTM
  flow        a flow-matching decoder step (one velocity evaluation of the ODE solver): the noisy latent
              frames and their condition projected in, the time step's sinusoidal embedding computed in
              the graph (Sin, Cos) and an MLP, transformer layers modulated by it (adaptive layer norm
              with gates), self-attention with rotary positions whose angles the graph computes for the
              sequence's length, a GELU feed-forward, the velocity projected out

"test" makes small models that run in milliseconds (committed under Tests/Fixtures/onnx/speech with
ONNX Runtime's outputs); "bench" makes models of realistic size (10 s of audio for the encoder); "full"
makes only OUTPUT_FOLDER/parakeet.onnx, the encoder at the public size of a 0.6 B-parameter recogniser
(609 M parameters in parakeet.onnx.data beside it). torch exports that one with a single layer, and the
other 23 are copies of that layer's nodes with weights of their own (the operators an export of all 24
would hold): torch's exporter takes hours over a graph of more than 2 GB.
Lengths use truncating division, which equals floor division on the non-negative lengths.
Needs Debian's python3-torch and python3-onnx.
"""
import argparse
import json
import math
import os

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

SIZES = {
    "test": dict(d=32, heads=4, layers=2, ffn=64, sub=16, mels=16, frames=64, kernel=9,
                 pred=32, joint=32, vocab=17, enc=24,
                 ecapa=32, scale=4, ecapa_frames=40, embed=16,
                 dec_d=32, dec_heads=4, dec_layers=2, dec_ffn=64, dec_vocab=29, past=5, source=7,
                 voc_channels=32, voc_frames=6,
                 gpt_d=32, gpt_heads=4, gpt_layers=2, gpt_ffn=128, gpt_vocab=29, gpt_past=5,
                 kw_channels=8, kw_bands=12, kw_frames=20, kw_words=5,
                 text_d=32, text_layers=2, text_vocab=40, text_tokens=12,
                 flow_d=32, flow_heads=4, flow_layers=2, flow_ffn=64, flow_channels=8, flow_frames=24, flow_time=16),
    # The public shape of a 0.6 B-parameter FastConformer encoder (24 layers, d 1024, 128 mel bands).
    "full": dict(d=1024, heads=8, layers=24, ffn=4096, sub=256, mels=128, frames=1000, kernel=9),
    "bench": dict(d=256, heads=4, layers=4, ffn=1024, sub=256, mels=80, frames=1000, kernel=9,
                  pred=640, joint=640, vocab=1025, enc=512,
                  ecapa=512, scale=8, ecapa_frames=300, embed=192,
                  dec_d=512, dec_heads=8, dec_layers=6, dec_ffn=2048, dec_vocab=5000, past=64, source=125,
                  voc_channels=512, voc_frames=94,
                  gpt_d=1024, gpt_heads=16, gpt_layers=12, gpt_ffn=4096, gpt_vocab=8194, gpt_past=500,
                  kw_channels=32, kw_bands=40, kw_frames=98, kw_words=12,
                  text_d=512, text_layers=6, text_vocab=178, text_tokens=100,
                  flow_d=512, flow_heads=8, flow_layers=8, flow_ffn=2048, flow_channels=80, flow_frames=200,
                  flow_time=256),
}


# --- FastConformer-style encoder ---------------------------------------------------------------

class RelPositionAttention(nn.Module):
    """Self-attention with relative positions (content and position terms, shifted into place)."""

    def __init__(self, d, heads):
        super().__init__()
        self.h, self.dk = heads, d // heads
        self.q, self.k, self.v, self.o = (nn.Linear(d, d) for _ in range(4))
        self.pos = nn.Linear(d, d, bias=False)
        self.u = nn.Parameter(torch.randn(heads, self.dk) * 0.1)
        self.bv = nn.Parameter(torch.randn(heads, self.dk) * 0.1)

    @staticmethod
    def rel_shift(x):  # x: (b, h, t, 2t - 1)
        b, h, t, n = x.shape
        x = F.pad(x, (1, 0))
        x = x.view(b, h, n + 1, t)
        return x[:, :, 1:].view(b, h, t, n)[:, :, :, : n // 2 + 1]

    def forward(self, x, pos, mask):
        b, t, _ = x.shape
        q = self.q(x).view(b, t, self.h, self.dk)
        k = self.k(x).view(b, t, self.h, self.dk).transpose(1, 2)
        v = self.v(x).view(b, t, self.h, self.dk).transpose(1, 2)
        p = self.pos(pos).view(1, -1, self.h, self.dk).transpose(1, 2)
        ac = torch.matmul((q + self.u).transpose(1, 2), k.transpose(-2, -1))
        bd = self.rel_shift(torch.matmul((q + self.bv).transpose(1, 2), p.transpose(-2, -1)))
        scores = (ac + bd) / math.sqrt(self.dk)
        scores = scores.masked_fill(mask, -10000.0)
        attn = torch.softmax(scores, dim=-1)
        out = torch.matmul(attn, v).transpose(1, 2).reshape(b, t, -1)
        return self.o(out)


class ConvModule(nn.Module):
    def __init__(self, d, kernel):
        super().__init__()
        self.norm = nn.LayerNorm(d)
        self.pw1 = nn.Conv1d(d, 2 * d, 1)
        self.dw = nn.Conv1d(d, d, kernel, padding=kernel // 2, groups=d)
        self.bn = nn.BatchNorm1d(d)
        self.pw2 = nn.Conv1d(d, d, 1)

    def forward(self, x, pad_mask):
        y = self.norm(x).transpose(1, 2)
        y = F.glu(self.pw1(y), dim=1)
        y = y.masked_fill(pad_mask.unsqueeze(1), 0.0)
        y = self.pw2(F.silu(self.bn(self.dw(y))))
        return y.transpose(1, 2)


class FeedForward(nn.Module):
    def __init__(self, d, ffn):
        super().__init__()
        self.norm = nn.LayerNorm(d)
        self.up = nn.Linear(d, ffn)
        self.down = nn.Linear(ffn, d)

    def forward(self, x):
        return self.down(F.silu(self.up(self.norm(x))))


class ConformerLayer(nn.Module):
    def __init__(self, d, heads, ffn, kernel):
        super().__init__()
        self.ff1, self.ff2 = FeedForward(d, ffn), FeedForward(d, ffn)
        self.norm_att = nn.LayerNorm(d)
        self.att = RelPositionAttention(d, heads)
        self.conv = ConvModule(d, kernel)
        self.norm_out = nn.LayerNorm(d)

    def forward(self, x, pos, att_mask, pad_mask):
        x = x + 0.5 * self.ff1(x)
        x = x + self.att(self.norm_att(x), pos, att_mask)
        x = x + self.conv(x, pad_mask)
        x = x + 0.5 * self.ff2(x)
        return self.norm_out(x)


class Conformer(nn.Module):
    def __init__(self, s):
        super().__init__()
        c, d = s["sub"], s["d"]
        self.sub = nn.Sequential(
            nn.Conv2d(1, c, 3, 2, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU())
        freq = s["mels"]
        for _ in range(3):
            freq = (freq + 2 - 3) // 2 + 1
        self.proj = nn.Linear(c * freq, d)
        self.layers = nn.ModuleList(ConformerLayer(d, s["heads"], s["ffn"], s["kernel"]) for _ in range(s["layers"]))
        # Sinusoidal relative positions from +max to -max, sliced to the sequence at run time: room for
        # three times the frames it is exported with (the benchmark's new lengths go that far).
        self.max = 3 * s["frames"] // 8 + 8
        positions = torch.arange(self.max - 1, -self.max, -1.0).unsqueeze(1)
        div = torch.exp(torch.arange(0, d, 2).float() * (-math.log(10000.0) / d))
        pe = torch.zeros(2 * self.max - 1, d)
        pe[:, 0::2] = torch.sin(positions * div)
        pe[:, 1::2] = torch.cos(positions * div)
        self.register_buffer("pe", pe)

    def forward(self, features, length):
        x = self.sub(features.unsqueeze(1))  # (b, c, f/8, t/8)
        b, c, f, t = x.shape
        x = self.proj(x.permute(0, 3, 1, 2).reshape(b, t, c * f))
        for _ in range(3):
            length = torch.div(length + 2 - 3, 2, rounding_mode="trunc") + 1
        pos = self.pe[self.max - t: self.max + t - 1]
        pad_mask = ~(torch.arange(t).unsqueeze(0) < length.unsqueeze(1))  # (b, t)
        att_mask = pad_mask.unsqueeze(1).unsqueeze(1)                  # (b, 1, 1, t)
        for layer in self.layers:
            x = layer(x, pos, att_mask, pad_mask)
        return x, length


# --- LSTM prediction network and joint ----------------------------------------------------------

class Transducer(nn.Module):
    def __init__(self, s):
        super().__init__()
        self.embed = nn.Embedding(s["vocab"], s["pred"])
        self.lstm = nn.LSTM(s["pred"], s["pred"], num_layers=2, batch_first=True)
        self.enc = nn.Linear(s["enc"], s["joint"])
        self.pred = nn.Linear(s["pred"], s["joint"])
        self.out = nn.Linear(s["joint"], s["vocab"])

    def forward(self, token, h, c, encoder):
        y, (h2, c2) = self.lstm(self.embed(token), (h, c))
        joint = torch.relu(self.enc(encoder) + self.pred(y))
        return self.out(joint), h2, c2


# --- ECAPA-style speaker embedder ---------------------------------------------------------------

class ConvBlock(nn.Module):
    def __init__(self, cin, cout, kernel, dilation=1):
        super().__init__()
        self.conv = nn.Conv1d(cin, cout, kernel, dilation=dilation, padding=dilation * (kernel // 2))
        self.bn = nn.BatchNorm1d(cout)

    def forward(self, x):
        return self.bn(torch.relu(self.conv(x)))


class SERes2Block(nn.Module):
    def __init__(self, c, scale, dilation):
        super().__init__()
        self.scale = scale
        self.pre = ConvBlock(c, c, 1)
        self.convs = nn.ModuleList(ConvBlock(c // scale, c // scale, 3, dilation) for _ in range(scale - 1))
        self.post = ConvBlock(c, c, 1)
        self.se1 = nn.Conv1d(c, c // 4, 1)
        self.se2 = nn.Conv1d(c // 4, c, 1)

    def forward(self, x):
        y = self.pre(x)
        parts = torch.chunk(y, self.scale, dim=1)
        outs = [parts[0]]
        last = None
        for i, conv in enumerate(self.convs):
            last = conv(parts[i + 1] if last is None else parts[i + 1] + last)
            outs.append(last)
        y = self.post(torch.cat(outs, dim=1))
        s = torch.sigmoid(self.se2(torch.relu(self.se1(y.mean(dim=2, keepdim=True)))))
        return x + y * s


class Ecapa(nn.Module):
    def __init__(self, s):
        super().__init__()
        c = s["ecapa"]
        self.first = ConvBlock(s["mels"], c, 5)
        self.blocks = nn.ModuleList(SERes2Block(c, s["scale"], dil) for dil in (2, 3, 4))
        self.mfa = ConvBlock(3 * c, 3 * c, 1)
        self.att1 = nn.Conv1d(9 * c, c // 4, 1)
        self.att2 = nn.Conv1d(c // 4, 3 * c, 1)
        self.bn = nn.BatchNorm1d(6 * c)
        self.fc = nn.Linear(6 * c, s["embed"])

    def forward(self, features):
        x = self.first(features)
        outs = []
        for block in self.blocks:
            x = block(x)
            outs.append(x)
        x = self.mfa(torch.cat(outs, dim=1))
        t = x.shape[2]
        mean = x.mean(dim=2, keepdim=True)
        std = torch.sqrt(((x - mean) ** 2).mean(dim=2, keepdim=True).clamp(min=1e-6))
        context = torch.cat([x, mean.expand(-1, -1, t), std.expand(-1, -1, t)], dim=1)
        w = torch.softmax(self.att2(torch.tanh(self.att1(context))), dim=2)
        mu = (x * w).sum(dim=2)
        sg = torch.sqrt((((x ** 2) * w).sum(dim=2) - mu ** 2).clamp(min=1e-6))
        return self.fc(self.bn(torch.cat([mu, sg], dim=1)))


# --- Transformer decoder step with a key/value cache --------------------------------------------

class DecoderLayer(nn.Module):
    def __init__(self, d, heads, ffn):
        super().__init__()
        self.h, self.dk = heads, d // heads
        self.n1, self.n2, self.n3 = nn.LayerNorm(d), nn.LayerNorm(d), nn.LayerNorm(d)
        self.q, self.k, self.v, self.o = (nn.Linear(d, d) for _ in range(4))
        self.cq, self.ck, self.cv, self.co = (nn.Linear(d, d) for _ in range(4))
        self.up, self.down = nn.Linear(d, ffn), nn.Linear(ffn, d)

    def heads(self, x):
        b, t, _ = x.shape
        return x.view(b, t, self.h, self.dk).transpose(1, 2)

    def attend(self, q, k, v):
        w = torch.softmax(torch.matmul(q, k.transpose(-2, -1)) / math.sqrt(self.dk), dim=-1)
        out = torch.matmul(w, v)
        b, h, t, dk = out.shape
        return out.transpose(1, 2).reshape(b, t, h * dk)

    def forward(self, x, source, past_k, past_v):
        y = self.n1(x)
        k = torch.cat([past_k, self.heads(self.k(y))], dim=2)
        v = torch.cat([past_v, self.heads(self.v(y))], dim=2)
        x = x + self.o(self.attend(self.heads(self.q(y)), k, v))
        y = self.n2(x)
        x = x + self.co(self.attend(self.heads(self.cq(y)), self.heads(self.ck(source)), self.heads(self.cv(source))))
        x = x + self.down(F.gelu(self.up(self.n3(x))))
        return x, k, v


class Decoder(nn.Module):
    def __init__(self, s):
        super().__init__()
        d = s["dec_d"]
        self.embed = nn.Embedding(s["dec_vocab"], d)
        self.position = nn.Embedding(512, d)
        self.layers = nn.ModuleList(DecoderLayer(d, s["dec_heads"], s["dec_ffn"]) for _ in range(s["dec_layers"]))
        self.norm = nn.LayerNorm(d)
        self.out = nn.Linear(d, s["dec_vocab"])

    def forward(self, token, source, past_k, past_v):
        step = past_k.shape[3]
        x = self.embed(token) + self.position.weight[step: step + 1]
        keys, values = [], []
        for i, layer in enumerate(self.layers):
            x, k, v = layer(x, source, past_k[i], past_v[i])
            keys.append(k)
            values.append(v)
        return self.out(self.norm(x)), torch.stack(keys), torch.stack(values)


# --- HiFi-GAN-style vocoder -------------------------------------------------------------------

class ResidualStack(nn.Module):
    """Pairs of 1-D convolutions (the first dilated), each pair's output added to its input."""

    def __init__(self, c, kernel, dilations):
        super().__init__()
        self.dilated = nn.ModuleList(nn.Conv1d(c, c, kernel, dilation=d, padding=d * (kernel - 1) // 2) for d in dilations)
        self.plain = nn.ModuleList(nn.Conv1d(c, c, kernel, padding=(kernel - 1) // 2) for _ in dilations)

    def forward(self, x):
        for dilated, plain in zip(self.dilated, self.plain):
            x = x + plain(F.leaky_relu(dilated(F.leaky_relu(x, 0.1)), 0.1))
        return x


class Vocoder(nn.Module):
    RATES, KERNELS = (8, 8, 2, 2), (16, 16, 4, 4)

    def __init__(self, s):
        super().__init__()
        c = s["voc_channels"]
        self.pre = nn.Conv1d(s["mels"], c, 7, padding=3)
        self.ups = nn.ModuleList()
        self.stacks = nn.ModuleList()
        for stage, (rate, kernel) in enumerate(zip(self.RATES, self.KERNELS)):
            self.ups.append(nn.ConvTranspose1d(c >> stage, c >> (stage + 1), kernel, rate, padding=(kernel - rate) // 2))
            for stack_kernel in (3, 7, 11):
                self.stacks.append(ResidualStack(c >> (stage + 1), stack_kernel, (1, 3, 5)))
        self.post = nn.Conv1d(c >> len(self.RATES), 1, 7, padding=3)

    def forward(self, mel):
        x = self.pre(mel)
        for stage, up in enumerate(self.ups):
            x = up(F.leaky_relu(x, 0.1))
            stacks = self.stacks[3 * stage: 3 * stage + 3]
            x = (stacks[0](x) + stacks[1](x) + stacks[2](x)) / 3
        return torch.tanh(self.post(F.leaky_relu(x)))


# --- GPT-style decoder step ---------------------------------------------------------------------

class GptLayer(nn.Module):
    def __init__(self, d, heads, ffn):
        super().__init__()
        self.h, self.dk = heads, d // heads
        self.n1, self.n2 = nn.LayerNorm(d), nn.LayerNorm(d)
        self.qkv = nn.Linear(d, 3 * d)
        self.o = nn.Linear(d, d)
        self.up, self.down = nn.Linear(d, ffn), nn.Linear(ffn, d)

    def forward(self, x, past_k, past_v):
        b, t, d = x.shape
        q, k, v = self.qkv(self.n1(x)).split(d, dim=-1)
        q, k, v = (y.view(b, t, self.h, self.dk).transpose(1, 2) for y in (q, k, v))
        k = torch.cat([past_k, k], dim=2)
        v = torch.cat([past_v, v], dim=2)
        w = torch.softmax(torch.matmul(q, k.transpose(-2, -1)) / math.sqrt(self.dk), dim=-1)
        x = x + self.o(torch.matmul(w, v).transpose(1, 2).reshape(b, t, d))
        x = x + self.down(F.gelu(self.up(self.n2(x))))
        return x, k, v


class Gpt(nn.Module):
    def __init__(self, s):
        super().__init__()
        d = s["gpt_d"]
        self.embed = nn.Embedding(s["gpt_vocab"], d)
        self.position = nn.Embedding(1024, d)
        self.layers = nn.ModuleList(GptLayer(d, s["gpt_heads"], s["gpt_ffn"]) for _ in range(s["gpt_layers"]))
        self.norm = nn.LayerNorm(d)
        self.out = nn.Linear(d, s["gpt_vocab"])

    def forward(self, token, *past):
        step = past[0].shape[2]
        x = self.embed(token) + self.position.weight[step: step + 1]
        present = []
        for i, layer in enumerate(self.layers):
            x, k, v = layer(x, past[2 * i], past[2 * i + 1])
            present += [k, v]
        return (self.out(self.norm(x)), *present)


# --- keyword-spotting net -----------------------------------------------------------------------

class Keyword(nn.Module):
    def __init__(self, s):
        super().__init__()
        c = s["kw_channels"]
        self.first = nn.Conv2d(1, c, 3, padding=1)
        self.a, self.b = nn.Conv2d(c, c, 3, padding=1), nn.Conv2d(c, c, 3, padding=1)
        self.time = nn.Conv1d(c * (s["kw_bands"] // 4), 2 * c, 3, padding=1)
        self.out = nn.Linear(2 * c, s["kw_words"])

    def forward(self, cepstra):  # (b, 1, frames, bands)
        y = F.max_pool2d(F.relu(self.first(cepstra)), 2)
        y = F.max_pool2d(torch.maximum(self.a(y), self.b(y)), 2)
        b, c, t, f = y.shape
        y = F.relu(self.time(y.permute(0, 1, 3, 2).reshape(b, c * f, t)))
        y = F.max_pool1d(y, 3, stride=1, padding=1)
        return self.out(torch.amax(y, dim=2))


# --- StyleTTS2-style text encoder ---------------------------------------------------------------

class ChannelNorm(nn.Module):
    """A layer norm over the channels of a (b, c, t) tensor."""

    def __init__(self, c):
        super().__init__()
        self.norm = nn.LayerNorm(c)

    def forward(self, x):
        return self.norm(x.transpose(1, 2)).transpose(1, 2)


class TextEncoder(nn.Module):
    def __init__(self, s):
        super().__init__()
        d = s["text_d"]
        self.embed = nn.Embedding(s["text_vocab"], d)
        self.convs = nn.ModuleList(nn.Conv1d(d, d, 5, padding=2) for _ in range(s["text_layers"]))
        self.norms = nn.ModuleList(ChannelNorm(d) for _ in range(s["text_layers"]))
        self.lstm = nn.LSTM(d, d // 2, batch_first=True, bidirectional=True)

    def forward(self, tokens, length):
        x = self.embed(tokens).transpose(1, 2)  # (b, d, t)
        mask = (torch.arange(tokens.shape[1]).unsqueeze(0) >= length.unsqueeze(1)).unsqueeze(1)
        x = x.masked_fill(mask, 0.0)
        for conv, norm in zip(self.convs, self.norms):
            x = F.leaky_relu(norm(conv(x)), 0.2).masked_fill(mask, 0.0)
        y, _ = self.lstm(x.transpose(1, 2))
        return y.transpose(1, 2).masked_fill(mask, 0.0)


# --- flow-matching decoder step -----------------------------------------------------------------

def rotate_half(x):
    a, b = x.chunk(2, dim=-1)
    return torch.cat([-b, a], dim=-1)


class FlowLayer(nn.Module):
    def __init__(self, d, heads, ffn):
        super().__init__()
        self.h, self.dk = heads, d // heads
        self.n1 = nn.LayerNorm(d)
        self.n2 = nn.LayerNorm(d)
        self.modulation = nn.Linear(d, 6 * d)
        self.qkv = nn.Linear(d, 3 * d)
        self.o = nn.Linear(d, d)
        self.up, self.down = nn.Linear(d, ffn), nn.Linear(ffn, d)

    def forward(self, x, time, cos, sin):
        b, t, d = x.shape
        shift1, scale1, gate1, shift2, scale2, gate2 = self.modulation(F.silu(time)).unsqueeze(1).chunk(6, dim=-1)
        y = self.n1(x) * (1 + scale1) + shift1
        q, k, v = (z.view(b, t, self.h, self.dk).transpose(1, 2) for z in self.qkv(y).split(d, dim=-1))
        q = q * cos + rotate_half(q) * sin
        k = k * cos + rotate_half(k) * sin
        w = torch.softmax(torch.matmul(q, k.transpose(-2, -1)) / math.sqrt(self.dk), dim=-1)
        x = x + gate1 * self.o(torch.matmul(w, v).transpose(1, 2).reshape(b, t, d))
        y = self.n2(x) * (1 + scale2) + shift2
        return x + gate2 * self.down(F.gelu(self.up(y), approximate="tanh"))


class FlowStep(nn.Module):
    def __init__(self, s):
        super().__init__()
        d, c = s["flow_d"], s["flow_channels"]
        self.time_width = s["flow_time"]
        self.dk = d // s["flow_heads"]
        self.project_in = nn.Linear(2 * c, d)
        self.time1, self.time2 = nn.Linear(self.time_width, d), nn.Linear(d, d)
        self.layers = nn.ModuleList(FlowLayer(d, s["flow_heads"], s["flow_ffn"]) for _ in range(s["flow_layers"]))
        self.norm = nn.LayerNorm(d)
        self.project_out = nn.Linear(d, c)
        half = self.time_width // 2
        self.register_buffer("time_frequencies", torch.exp(-math.log(10000.0) * torch.arange(half).float() / half))
        self.register_buffer("rotary_frequencies", 1.0 / 10000.0 ** (torch.arange(0, self.dk, 2).float() / self.dk))

    def forward(self, x, mu, t):  # x, mu: (b, c, frames); t: (b,)
        h = self.project_in(torch.cat([x, mu], dim=1).transpose(1, 2))
        angles = 1000.0 * t.unsqueeze(1) * self.time_frequencies.unsqueeze(0)
        time = self.time2(F.silu(self.time1(torch.cat([torch.sin(angles), torch.cos(angles)], dim=-1))))
        positions = torch.arange(h.shape[1], dtype=torch.float32).unsqueeze(1) * self.rotary_frequencies.unsqueeze(0)
        positions = torch.cat([positions, positions], dim=-1)
        cos, sin = torch.cos(positions), torch.sin(positions)
        for layer in self.layers:
            h = layer(h, time, cos, sin)
        return self.project_out(self.norm(h)).transpose(1, 2)


# --- export -------------------------------------------------------------------------------------

def randomize(module, seed):
    generator = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for name, parameter in module.named_parameters():
            fan = parameter.shape[-1] if parameter.dim() > 1 else 1
            if parameter.dim() > 2:
                fan = int(np.prod(parameter.shape[1:]))
            scale = 1.0 / math.sqrt(fan) if parameter.dim() > 1 else 0.1
            parameter.copy_(torch.randn(parameter.shape, generator=generator) * scale)
            if name.endswith("bn.weight") or name.endswith("norm.weight") or ".n" in name and name.endswith("weight"):
                parameter.add_(1.0)
        for name, buffer in module.named_buffers():
            if name.endswith("running_mean"):
                buffer.copy_(torch.randn(buffer.shape, generator=generator) * 0.1)
            elif name.endswith("running_var"):
                buffer.copy_(torch.rand(buffer.shape, generator=generator) + 0.5)
    module.eval()
    return module


# Inputs of more values than this are written to raw files beside NAME.inputs.json.
LARGE_INPUT = 1 << 16


def export(folder, name, module, inputs, input_names, output_names, dynamic_axes=None):
    path = os.path.join(folder, name + ".onnx")
    with torch.no_grad():
        torch.onnx.export(module, tuple(inputs), path, opset_version=17, input_names=input_names,
                          output_names=output_names, dynamic_axes=dynamic_axes or {}, do_constant_folding=True)
    described = []
    for input_name, value in zip(input_names, inputs):
        array = value.numpy()
        entry = {"name": input_name, "type": "int64" if array.dtype == np.int64 else "float32", "shape": list(array.shape)}
        if array.size > LARGE_INPUT:
            # Raw little-endian values in a file of their own: as JSON numbers, the decoder's caches
            # were a quarter of a gigabyte of text that took longer to parse than the benchmark ran.
            entry["file"] = "%s.%s.raw" % (name, input_name)
            array.astype(array.dtype.newbyteorder("<")).tofile(os.path.join(folder, entry["file"]))
        else:
            entry["data"] = array.reshape(-1).tolist()
        described.append(entry)
    with open(os.path.join(folder, name + ".inputs.json"), "w") as stream:
        json.dump({"inputs": described}, stream)


def replicate_layers(path, layers, seed, data_name):
    """Repeats the nodes of layer 0 of the exported encoder `layers` times in a row, each copy with
    weights drawn like the original's (same mean and spread per tensor), and stores the weights in
    `data_name` beside the graph."""
    import onnx
    from onnx import numpy_helper
    model = onnx.load(path)
    graph = model.graph
    inside = [n for n in graph.node if n.name.startswith("/layers.0/")]
    inside_ids = {id(n) for n in inside}
    produced = {o for n in inside for o in n.output}
    initializers = {t.name: t for t in graph.initializer}
    used_outside = {i for n in graph.node if id(n) not in inside_ids for i in n.input} | {o.name for o in graph.output}
    # Weights read by the layer alone are copied per layer; everything else it reads is shared.
    readers = {}
    for n in graph.node:
        for i in n.input:
            readers.setdefault(i, set()).add(id(n) in inside_ids)
    own_weights = {i for n in inside for i in n.input if i in initializers and readers[i] == {True}}
    entering = {i for n in inside for i in n.input if i and i not in produced and i not in initializers}
    leaving = [o for o in produced if o in used_outside]
    assert len(leaving) == 1, leaving
    layer_input = [i for i in entering if i.startswith("/proj/")]
    assert len(layer_input) == 1, entering
    layer_input, layer_output = layer_input[0], leaving[0]
    rest = [n for n in graph.node if id(n) not in inside_ids]
    first = next(index for index, n in enumerate(graph.node) if id(n) in inside_ids)
    before = [n for n in graph.node[:first] if id(n) not in inside_ids]
    after = [n for n in graph.node[first:] if id(n) not in inside_ids]
    assert len(before) + len(after) == len(rest)
    generator = np.random.default_rng(seed)
    new_nodes, new_weights = [], []
    previous = layer_input
    for layer in range(layers):
        def rename(name):
            if name == layer_input:
                return previous
            if name == layer_output and layer == layers - 1:
                return layer_output
            if name in produced or name in own_weights:
                return "%s_L%d" % (name, layer)
            return name
        for n in inside:
            copy = onnx.NodeProto()
            copy.CopyFrom(n)
            copy.name = n.name.replace("/layers.0/", "/layers.%d/" % layer)
            copy.input[:] = [rename(i) if i else i for i in n.input]
            copy.output[:] = [rename(o) if o else o for o in n.output]
            new_nodes.append(copy)
        for name in sorted(own_weights):
            original = numpy_helper.to_array(initializers[name])
            if layer == 0 or original.dtype != np.float32 or original.size < 2:
                value = original
            else:
                value = (generator.standard_normal(original.shape, dtype=np.float32) * original.std() + original.mean()).astype(np.float32)
            new_weights.append(numpy_helper.from_array(value, rename(name)))
        previous = "%s_L%d" % (layer_output, layer)
    kept_weights = [t for t in graph.initializer if t.name not in own_weights]
    del graph.node[:]
    graph.node.extend(before + new_nodes + after)
    del graph.initializer[:]
    graph.initializer.extend(kept_weights + new_weights)
    # The writer appends to an existing data file: a second run into the same folder would double it and
    # leave the first run's weights in it, unread.
    data_path = os.path.join(os.path.dirname(path), data_name)
    if os.path.exists(data_path):
        os.remove(data_path)
    onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data_name,
                    size_threshold=1024)


def make_full(folder):
    s = SIZES["full"]
    one = dict(s, layers=1)
    generator = torch.Generator().manual_seed(1)
    frames = s["frames"]
    features = torch.randn(1, s["mels"], frames, generator=generator)
    length = torch.tensor([frames - 13], dtype=torch.int64)
    export(folder, "parakeet", randomize(Conformer(one), 6), [features, length], ["features", "length"],
           ["encoded", "encoded_length"], {"features": {2: "frames"}, "encoded": {1: "steps"}})
    replicate_layers(os.path.join(folder, "parakeet.onnx"), s["layers"], 7, "parakeet.onnx.data")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", choices=sorted(SIZES), default="test")
    parser.add_argument("folder")
    args = parser.parse_args()
    s = SIZES[args.size]
    os.makedirs(args.folder, exist_ok=True)
    if args.size == "full":
        make_full(args.folder)
        return
    torch.manual_seed(0)
    generator = torch.Generator().manual_seed(1)

    frames = s["frames"]
    features = torch.randn(1, s["mels"], frames, generator=generator)
    length = torch.tensor([frames - 13], dtype=torch.int64)
    export(args.folder, "conformer", randomize(Conformer(s), 2), [features, length], ["features", "length"],
           ["encoded", "encoded_length"], {"features": {2: "frames"}, "encoded": {1: "steps"}})

    h = torch.randn(2, 1, s["pred"], generator=generator) * 0.5
    c = torch.randn(2, 1, s["pred"], generator=generator) * 0.5
    token = torch.tensor([[3]], dtype=torch.int64)
    encoder = torch.randn(1, 1, s["enc"], generator=generator)
    export(args.folder, "transducer", randomize(Transducer(s), 3), [token, h, c, encoder],
           ["token", "h", "c", "encoder"], ["logits", "h_out", "c_out"])

    speech = torch.randn(1, s["mels"], s["ecapa_frames"], generator=generator)
    export(args.folder, "ecapa", randomize(Ecapa(s), 4), [speech], ["features"], ["embedding"],
           {"features": {2: "frames"}})

    hd = s["dec_d"] // s["dec_heads"]
    past_k = torch.randn(s["dec_layers"], 1, s["dec_heads"], s["past"], hd, generator=generator)
    past_v = torch.randn(s["dec_layers"], 1, s["dec_heads"], s["past"], hd, generator=generator)
    source = torch.randn(1, s["source"], s["dec_d"], generator=generator)
    token = torch.tensor([[7]], dtype=torch.int64)
    export(args.folder, "decoder", randomize(Decoder(s), 5), [token, source, past_k, past_v],
           ["token", "source", "past_k", "past_v"], ["logits", "present_k", "present_v"],
           {"source": {1: "source_steps"}, "past_k": {3: "past"}, "past_v": {3: "past"}})

    mel = torch.randn(1, s["mels"], s["voc_frames"], generator=generator)
    export(args.folder, "vocoder", randomize(Vocoder(s), 8), [mel], ["mel"], ["samples"],
           {"mel": {2: "frames"}, "samples": {2: "samples"}})

    hd = s["gpt_d"] // s["gpt_heads"]
    layers = s["gpt_layers"]
    caches = [torch.randn(1, s["gpt_heads"], s["gpt_past"], hd, generator=generator) for _ in range(2 * layers)]
    cache_names = [("past_key_%d" if i % 2 == 0 else "past_value_%d") % (i // 2) for i in range(2 * layers)]
    present_names = [name.replace("past", "present") for name in cache_names]
    export(args.folder, "gpt", randomize(Gpt(s), 9), [torch.tensor([[11]], dtype=torch.int64)] + caches,
           ["token"] + cache_names, ["logits"] + present_names,
           {name: {2: "past"} for name in cache_names} | {name: {2: "present"} for name in present_names})

    cepstra = torch.randn(1, 1, s["kw_frames"], s["kw_bands"], generator=generator)
    export(args.folder, "keyword", randomize(Keyword(s), 10), [cepstra], ["cepstra"], ["scores"])

    tokens = torch.randint(1, s["text_vocab"], (1, s["text_tokens"]), generator=generator)
    text_length = torch.tensor([s["text_tokens"] - 3], dtype=torch.int64)
    export(args.folder, "textenc", randomize(TextEncoder(s), 11), [tokens, text_length], ["tokens", "length"], ["encoded"],
           {"tokens": {1: "tokens"}, "encoded": {2: "tokens"}})

    latent = torch.randn(1, s["flow_channels"], s["flow_frames"], generator=generator)
    condition = torch.randn(1, s["flow_channels"], s["flow_frames"], generator=generator)
    export(args.folder, "flow", randomize(FlowStep(s), 12), [latent, condition, torch.tensor([0.375])], ["x", "mu", "t"],
           ["velocity"], {"x": {2: "frames"}, "mu": {2: "frames"}, "velocity": {2: "frames"}})


if __name__ == "__main__":
    main()
