#!/usr/bin/env python3
"""A tiny g2pW polyphone model with the real model's inputs and output, fixed random weights.

  tiny_g2pw.py make FOLDER
      Writes into FOLDER:
      - vocab.txt: a BERT vocabulary for Chinese characters in the usual layout ([PAD], [unused1] …
        [unused99], [UNK], [CLS], [SEP], [MASK], printable ASCII, then U+4E00 … U+9FA5);
      - POLYPHONIC_CHARS.txt: a small catalogue of polyphonic characters and their bopomofo labels;
      - g2pw.onnx: inputs input_ids, attention_mask, token_type_ids (int32 [1, 64]), phoneme_mask
        (float [1, N]), char_ids, position_ids (int32 [1]); output probs (float [1, N]), N = the number
        of labels in the catalogue.
  tiny_g2pw.py reference FOLDER INPUT OUTPUT
      INPUT: lines of "position<TAB>text" — a sentence (its characters are its Unicode scalars) and a
      target position. OUTPUT: one line per input line, the chosen label, or "-" when the target is not
      decided — computed with NumPy from the graph's own weights, the catalogue and the vocabulary,
      following the algorithm (tokenise, one prediction, best candidate, the first wins ties).
"""
import sys

import numpy as np

LENGTH = 64
DIM = 16
CATALOG = """# character<TAB>label
行\tㄒㄧㄥˊ
行\tㄏㄤˊ
长\tㄓㄤˇ
长\tㄔㄤˊ
了\tㄌㄜ˙
了\tㄌㄧㄠˇ
为\tㄨㄟˋ
为\tㄨㄟˊ
得\tㄉㄜˊ
得\tㄉㄜ˙
得\tㄉㄟˇ
还\tㄏㄞˊ
还\tㄏㄨㄢˊ
重\tㄓㄨㄥˋ
重\tㄔㄨㄥˊ
乐\tㄌㄜˋ
乐\tㄩㄝˋ
好\tㄏㄠˇ
好\tㄏㄠˋ
都\tㄉㄡ
都\tㄉㄨ
中\tㄓㄨㄥ
中\tㄓㄨㄥˋ
单\tㄕㄢˋ
"""


def vocabulary():
    tokens = ['[PAD]'] + [f'[unused{i}]' for i in range(1, 100)] + ['[UNK]', '[CLS]', '[SEP]', '[MASK]']
    tokens += [chr(c) for c in range(0x21, 0x7F)]
    tokens += [chr(c) for c in range(0x4E00, 0x9FA6)]
    return tokens


def catalog():
    readings = {}
    for line in CATALOG.splitlines():
        if not line or line.startswith('#'):
            continue
        char, label = line.split('\t')
        readings.setdefault(char, [])
        if label not in readings[char]:
            readings[char].append(label)
    labels = sorted({l for ls in readings.values() for l in ls})
    chars = sorted(readings)
    return chars, labels, {c: [labels.index(l) for l in ls] for c, ls in readings.items()}


def weights(vocab_size, char_count, label_count):
    rng = np.random.default_rng(2024)
    return {
        'word_embeddings': rng.normal(0, 0.5, (vocab_size, DIM)).astype(np.float32),
        'type_embeddings': rng.normal(0, 0.5, (2, DIM)).astype(np.float32),
        'char_embeddings': rng.normal(0, 0.5, (char_count, DIM)).astype(np.float32),
        'classifier_w': rng.normal(0, 1.0, (DIM, label_count)).astype(np.float32),
        'classifier_b': rng.normal(0, 0.1, (label_count,)).astype(np.float32),
        'context_scale': np.array([0.1], dtype=np.float32),
        'mask_penalty': np.array([1e9], dtype=np.float32),
        'one': np.array([1.0], dtype=np.float32),
        'reduce_axes': np.array([1], dtype=np.int64),
        'flat_shape': np.array([1, DIM], dtype=np.int64),
    }


def make(folder):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    vocab = vocabulary()
    with open(f'{folder}/vocab.txt', 'w', encoding='utf-8') as f:
        f.write('\n'.join(vocab) + '\n')
    with open(f'{folder}/POLYPHONIC_CHARS.txt', 'w', encoding='utf-8') as f:
        f.write(CATALOG)
    chars, labels, _ = catalog()
    w = weights(len(vocab), len(chars), len(labels))
    n = len(labels)
    nodes = [
        helper.make_node('Gather', ['word_embeddings', 'input_ids'], ['words']),
        helper.make_node('Gather', ['type_embeddings', 'token_type_ids'], ['types']),
        helper.make_node('Add', ['words', 'types'], ['hidden']),
        helper.make_node('Cast', ['attention_mask'], ['mask_f'], to=TensorProto.FLOAT),
        helper.make_node('Unsqueeze', ['mask_f', 'reduce_axes_2'], ['mask_3d']),
        helper.make_node('Mul', ['hidden', 'mask_3d'], ['masked']),
        helper.make_node('ReduceSum', ['masked', 'reduce_axes'], ['context'], keepdims=0),
        helper.make_node('Gather', ['hidden', 'position_ids'], ['at_target'], axis=1),
        helper.make_node('Reshape', ['at_target', 'flat_shape'], ['target']),
        helper.make_node('Gather', ['char_embeddings', 'char_ids'], ['char_vec']),
        helper.make_node('Mul', ['context', 'context_scale'], ['context_scaled']),
        helper.make_node('Add', ['target', 'context_scaled'], ['sum1']),
        helper.make_node('Add', ['sum1', 'char_vec'], ['sum2']),
        helper.make_node('Tanh', ['sum2'], ['h']),
        helper.make_node('MatMul', ['h', 'classifier_w'], ['logits0']),
        helper.make_node('Add', ['logits0', 'classifier_b'], ['logits']),
        helper.make_node('Sub', ['phoneme_mask', 'one'], ['mask_minus_one']),
        helper.make_node('Mul', ['mask_minus_one', 'mask_penalty'], ['penalty']),
        helper.make_node('Add', ['logits', 'penalty'], ['masked_logits']),
        helper.make_node('Softmax', ['masked_logits'], ['probs'], axis=-1),
    ]
    w['reduce_axes_2'] = np.array([2], dtype=np.int64)
    initializers = [numpy_helper.from_array(v, k) for k, v in w.items()]
    inputs = [helper.make_tensor_value_info(name, TensorProto.INT32, [1, LENGTH])
              for name in ('input_ids', 'attention_mask', 'token_type_ids')]
    inputs.append(helper.make_tensor_value_info('phoneme_mask', TensorProto.FLOAT, [1, n]))
    inputs += [helper.make_tensor_value_info(name, TensorProto.INT32, [1]) for name in ('char_ids', 'position_ids')]
    outputs = [helper.make_tensor_value_info('probs', TensorProto.FLOAT, [1, n])]
    graph = helper.make_graph(nodes, 'tiny_g2pw', inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 17)])
    onnx.checker.check_model(model)
    onnx.save(model, f'{folder}/g2pw.onnx')


def reference(folder, input_path, output_path):
    vocab = {}
    with open(f'{folder}/vocab.txt', encoding='utf-8') as f:
        for i, token in enumerate(f.read().split('\n')[:-1]):
            vocab[token] = i
    chars, labels, candidates = catalog()
    w = weights(len(vocab), len(chars), len(labels))
    results = []
    with open(input_path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            position, text = line.split('\t', 1)
            p = int(position)
            kept = list(text)[:LENGTH - 2]
            if p < 0 or p >= len(kept) or text[p] not in candidates:
                results.append('-')
                continue
            ids = [vocab['[CLS]']] + [vocab.get(c, vocab['[UNK]']) for c in kept] + [vocab['[SEP]']]
            mask = [1] * len(ids) + [0] * (LENGTH - len(ids))
            ids += [vocab['[PAD]']] * (LENGTH - len(ids))
            hidden = w['word_embeddings'][ids] + w['type_embeddings'][0]
            context = (hidden * np.array(mask, dtype=np.float32)[:, None]).sum(axis=0)
            h = np.tanh(hidden[p + 1] + context * np.float32(0.1) + w['char_embeddings'][chars.index(text[p])])
            logits = h @ w['classifier_w'] + w['classifier_b']
            cands = candidates[text[p]]
            best = cands[0]
            for c in cands:
                if logits[c] > logits[best]:
                    best = c
            results.append(labels[best])
    with open(output_path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(results) + '\n')


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'reference':
        reference(sys.argv[2], sys.argv[3], sys.argv[4])
