/*
 * Decides when 儿 is an erhua suffix and folds such suffixes into the syllable before them.
 * isSuffix works on characters and turns 兒 into 儿 first. It checks the word, or for a lone 儿 up to
 * two preceding characters plus it, against the must and not lists. merge works on syllables
 * already flagged isErhuaSuffix and walks backwards, deleting each folded "er" from both lists so
 * they stay aligned.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"

#include <algorithm>

namespace murmel {
namespace {

constexpr const char* er = "\u513F";           // 儿
constexpr const char* traditionalEr = "\u5152";  // 兒

bool listContains(const std::vector<std::string>& set, const std::string& text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

std::string joinedRange(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
    std::string text;
    for (auto it = begin; it != end; ++it) text += *it;
    return text;
}

}  // namespace

const std::vector<std::string>& MandarinErhua::mustErhua() {
    static const std::vector<std::string> words{"小院儿", "胡同儿", "范儿", "老汉儿", "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::vector<std::string>& MandarinErhua::notErhua() {
    static const std::vector<std::string> words{
        "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
        "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿", "侄儿", "孙儿", "侄孙儿",
        "女儿", "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿"};
    return words;
}

bool MandarinErhua::isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != er && word.back() != traditionalEr)) return false;
    std::vector<std::string> examined;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        // A lone 儿 is judged together with at most the two characters before it. With 女 just
        // before it, the text examined is 女儿 or ends with it, and that is in notErhua.
        examined.assign(preceding.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, preceding.size())), preceding.end());
        examined.push_back(word.back());
    } else {
        examined = word;
    }
    for (auto& character : examined)
        if (character == traditionalEr) character = er;
    // mustErhua is checked first and wins, but only against the whole examined text.
    if (listContains(mustErhua(), joinedRange(examined.begin(), examined.end()))) return true;
    const auto tail = [&](std::size_t count) {
        return joinedRange(examined.end() - static_cast<std::ptrdiff_t>(std::min(count, examined.size())), examined.end());
    };
    // The 2- and 3-character tails catch listed words at the end of a longer text, e.g. 婴幼儿
    // through tail(3). Anything not listed counts as a suffix.
    if (listContains(notErhua(), joinedRange(examined.begin(), examined.end())) || listContains(notErhua(), tail(2)) ||
        listContains(notErhua(), tail(3)))
        return false;
    return true;
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    std::vector<std::string> characters(syllables.size());
    merge(syllables, characters);
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<std::string>& characters) {
    characters.resize(syllables.size());
    if (syllables.size() < 2) return;
    // The walk runs from the end, so erasing index i does not shift the indices still to be
    // visited.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(syllables.size()) - 1; i >= 1;) {
        auto& previous = syllables[static_cast<std::size_t>(i - 1)];
        const auto& current = syllables[static_cast<std::size_t>(i)];
        // A suffix is never folded into an empty syllable or into another "er".
        if (current.base == "er" && current.isErhuaSuffix && !previous.base.empty() && previous.base != "er") {
            previous.erhua = true;
            syllables.erase(syllables.begin() + i);
            characters.erase(characters.begin() + i);
            // Syllable i-1 has just taken the suffix and, not being "er", cannot be one itself, so
            // the walk moves on to i-2.
            i -= 2;
        } else {
            i -= 1;
        }
    }
}

}  // namespace murmel
