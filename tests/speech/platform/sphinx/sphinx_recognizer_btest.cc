// The PocketSphinx recognisers: locale matching over the installed model, model folder
// discovery, and the text made from a decoder hypothesis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "speech/platform/platform.h"
#include "speech/platform/sphinx/sphinx_model.h"
#include "speech/platform/sphinx/sphinx_text.h"

namespace speech::platform {
namespace {

namespace fs = std::filesystem;

TEST(SphinxRecognizer, MatchesLocaleIdentifiersOfTheInstalledModel) {
  struct Case {
    const char* id;
    bool hasRecognizer;
  };
  const Case cases[] = {
      {"en-US", true},  {"en_US", true},   {"en-us", true},  {"EN_us", true},
      {"en_US.UTF-8", true}, {"en-US@calendar=gregorian", true},
      {"en", false},    {"en-GB", false},  {"fr-FR", false}, {"", false},
      {"english", false}, {"en--US", false}, {"en-US-", false},
  };
  for (const auto& c : cases) {
    auto recognizer = makeRecognizer(c.id);
    EXPECT_EQ(recognizer != nullptr, c.hasRecognizer) << c.id;
    if (recognizer) {
      EXPECT_EQ(recognizer->localeId, c.id) << "echoed as received";
      EXPECT_TRUE(recognizerAvailable(*recognizer)) << c.id;
      EXPECT_TRUE(recognizerSupportsOnDevice(*recognizer)) << c.id;
    }
  }
  EXPECT_EQ(supportedLocaleIds(), std::vector<std::string>{"en-US"});
}

TEST(SphinxRecognizer, CanonicalLocaleIdentifiers) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-us", "en-US"},      {"EN_US", "en-US"},     {"zh_hant_tw", "zh-Hant-TW"},
      {"es-419", "es-419"},    {"de", "de"},           {"pt_BR.utf8", "pt-BR"},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(canonicalLocaleId(text), canonical) << text;
  for (const char* text : {"", "e", "english", "en-", "-us", "12-US", "en us"})
    EXPECT_EQ(canonicalLocaleId(text), std::nullopt) << text;
}

// A model folder tree built on disk, removed afterwards.
struct ModelTree : ::testing::Test {
  fs::path root;
  void SetUp() override {
    char folder[] = "/tmp/kestrovan-models-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root = folder;
  }
  void TearDown() override { fs::remove_all(root); }
  void file(const fs::path& path) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << "x";
  }
  void acoustic(const fs::path& folder) {
    for (const char* part : {"mdef", "means", "variances", "transition_matrices"})
      file(folder / part);
  }
};

TEST_F(ModelTree, FindsCompleteModelFoldersOnly) {
  acoustic("fr-fr/fr-fr");  // the usual layout
  file("fr-fr/cmudict-fr-fr.dict");
  file("fr-fr/fr-fr-phone.lm.bin");  // phonetic: not the word model
  file("fr-fr/fr-fr.lm.bin");
  acoustic("de_DE/am");  // other names for the parts
  file("de_DE/words.dic");
  file("de_DE/german.lm");
  acoustic("it-it/it-it");  // only a phonetic language model
  file("it-it/it.dict");
  file("it-it/it-it-phone.lm.bin");
  acoustic("es-es/es-es");  // no dictionary
  file("es-es/es-es.lm.bin");
  acoustic("models/models");  // not a locale
  file("models/models.dict");
  file("models/models.lm.bin");
  file("pt-pt");  // a file, not a folder

  auto models = findModels(root);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].localeId, "de-DE");
  EXPECT_EQ(models[0].acousticModel, (root / "de_DE/am").string());
  EXPECT_EQ(models[0].dictionary, (root / "de_DE/words.dic").string());
  EXPECT_EQ(models[0].languageModel, (root / "de_DE/german.lm").string());
  EXPECT_EQ(models[1].localeId, "fr-FR");
  EXPECT_EQ(models[1].languageModel, (root / "fr-fr/fr-fr.lm.bin").string());
  EXPECT_EQ(models[1].dictionary, (root / "fr-fr/cmudict-fr-fr.dict").string());
  EXPECT_TRUE(modelReadable(models[1]));
  EXPECT_EQ(findModel(models, "fr_FR")->folder, models[1].folder);
  EXPECT_EQ(findModel(models, "fr"), std::nullopt);

  fs::remove(root / "fr-fr/fr-fr/means");
  EXPECT_FALSE(modelReadable(models[1])) << "a missing part makes the model unavailable";
  EXPECT_TRUE(findModels(root / "nonexistent").empty());
}

TEST(SphinxText, FormatsHypotheses) {
  const std::pair<const char*, const char*> cases[] = {
      {"go forward ten meters", "go forward ten meters"},
      {"<s> go  forward <sil> ten [NOISE] meters </s>", "go forward ten meters"},
      {"++UM++ hello(2) world ++BREATH++", "hello world"},
      {"  ", ""},
      {"<s> </s>", ""},
      {"(2) a(b) x(12)", "(2) a(b) x"},
  };
  for (const auto& [hypothesis, text] : cases) EXPECT_EQ(formatHypothesis(hypothesis), text) << hypothesis;
  EXPECT_EQ(joinText("", "a"), "a");
  EXPECT_EQ(joinText("a", ""), "a");
  EXPECT_EQ(joinText("a b", "c"), "a b c");
}

}  // namespace
}  // namespace speech::platform
