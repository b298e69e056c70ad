// Hypothesis formatting.
#include "speech/platform/sphinx/sphinx_text.h"

#include <sstream>

namespace speech::platform {
namespace {

bool wrappedIn(const std::string& word, const std::string& open, const std::string& close) {
  return word.size() >= open.size() + close.size() && word.compare(0, open.size(), open) == 0 &&
         word.compare(word.size() - close.size(), close.size(), close) == 0;
}

// Sentence marks (<s>, </s>, <sil>), noise ([NOISE]) and fillers (++UM++) are not words.
bool isFiller(const std::string& word) {
  return wrappedIn(word, "<", ">") || wrappedIn(word, "[", "]") || wrappedIn(word, "++", "++");
}

// "forward(2)" names the second pronunciation of "forward".
std::string baseWord(const std::string& word) {
  if (word.size() > 3 && word.back() == ')') {
    size_t open = word.rfind('(');
    if (open != std::string::npos && open > 0 && open + 2 < word.size() &&
        word.find_first_not_of("0123456789", open + 1) == word.size() - 1)
      return word.substr(0, open);
  }
  return word;
}

}  // namespace

std::string formatHypothesis(const std::string& hypothesis) {
  std::istringstream words(hypothesis);
  std::string text, word;
  while (words >> word)
    if (!isFiller(word)) text = joinText(text, baseWord(word));
  return text;
}

std::string joinText(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

}  // namespace speech::platform
