// The language a user's settings pick, sentences with slots in each language, and how many
// terminal columns UTF-8 text takes.
#include <gtest/gtest.h>

#include "i18n/columns.h"
#include "i18n/language.h"
#include "i18n/text.h"

using i18n::Language;

namespace {

// One row of settings: the four variables as passed to ChooseLanguage, with null standing for a
// variable that is unset (the trace prints it as "-"), and the language the row expects.
struct Setting {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* language;
  Language chosen;
};

// As gettext reads them: LC_ALL before LC_MESSAGES before LANG, LANGUAGE's first known name
// before the locale unless the locale is C.
const Setting kSettings[] = {
    {nullptr, nullptr, "en_US.UTF-8", nullptr, Language::kEnglish},
    {nullptr, nullptr, "ru_RU.UTF-8", nullptr, Language::kRussian},
    {nullptr, nullptr, "zh_CN.UTF-8", nullptr, Language::kChineseSimplified},
    {nullptr, nullptr, "zh_SG.UTF-8", nullptr, Language::kChineseSimplified},
    {nullptr, nullptr, "zh", nullptr, Language::kChineseSimplified},
    {nullptr, nullptr, "zh_TW.UTF-8", nullptr, Language::kChineseTraditional},
    {nullptr, nullptr, "zh_HK.Big5@stroke", nullptr, Language::kChineseTraditional},
    {nullptr, nullptr, "C", nullptr, Language::kEnglish},
    {nullptr, nullptr, "POSIX", nullptr, Language::kEnglish},
    {nullptr, nullptr, "C.UTF-8", nullptr, Language::kEnglish},
    {nullptr, nullptr, "de_DE.UTF-8", nullptr, Language::kEnglish},
    {nullptr, nullptr, nullptr, nullptr, Language::kEnglish},
    {"C", "ru_RU.UTF-8", "zh_CN.UTF-8", "ru", Language::kEnglish},
    {"", "ru_RU.UTF-8", "zh_CN.UTF-8", nullptr, Language::kRussian},
    {"zh_TW.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", nullptr, Language::kChineseTraditional},
    {nullptr, nullptr, "de_DE.UTF-8", "fr:ru:zh_CN", Language::kRussian},
    {nullptr, nullptr, "ru_RU.UTF-8", "en:ru", Language::kEnglish},
    {nullptr, nullptr, "ru_RU.UTF-8", "de:fr", Language::kRussian},
    {nullptr, nullptr, "C", "ru", Language::kEnglish},
    {nullptr, nullptr, "ru_RU.UTF-8", ":zh_TW", Language::kChineseTraditional},
};

// Each row runs under a SCOPED_TRACE naming all four values, so a failing row shows which settings
// it had. For example, LANGUAGE "fr:ru:zh_CN" over a de_DE locale gives Russian, the first known
// name, while LANGUAGE "ru" loses to LC_ALL=C and gives English.
TEST(LanguageTest, SettingsPickTheLanguageAsGettextDoes) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(std::string("LC_ALL=") + (s.lcAll ? s.lcAll : "-") + " LC_MESSAGES=" +
                 (s.lcMessages ? s.lcMessages : "-") + " LANG=" + (s.lang ? s.lang : "-") +
                 " LANGUAGE=" + (s.language ? s.language : "-"));
    // The arguments go in the order LC_ALL, LC_MESSAGES, LANG, LANGUAGE, the same order as the
    // fields of Setting.
    EXPECT_EQ(s.chosen, i18n::ChooseLanguage(s.lcAll, s.lcMessages, s.lang, s.language));
  }
}

// Three ids map to the three translated languages, and any other id falls back to English, as
// 0x0407 shows.
TEST(LanguageTest, WindowsLanguageIdsMapAsTheWindowsTable) {
  EXPECT_EQ(Language::kChineseSimplified, i18n::LanguageOfLangId(0x0804));
  EXPECT_EQ(Language::kChineseTraditional, i18n::LanguageOfLangId(0x0404));
  EXPECT_EQ(Language::kRussian, i18n::LanguageOfLangId(0x0419));
  EXPECT_EQ(Language::kEnglish, i18n::LanguageOfLangId(0x0409));
  EXPECT_EQ(Language::kEnglish, i18n::LanguageOfLangId(0x0407));
}

// Slots are filled after the sentence is looked up and translated. A value that holds braces, such
// as "/dev/{b}", comes out literally: it is not read as a slot.
TEST(TextTest, WholeSentenceTranslatedThenFilledInEachLanguage) {
  // A catalogue entry whose slots stand in another order in Chinese than in English.
  const i18n::Text t =
      i18n::Text(N_("found {count} devices ({ports}): name one with --port, or flash them all "
                    "with --all."))
          .With("count", "2")
          .With("ports", "/dev/a, /dev/{b}");
  EXPECT_EQ("found 2 devices (/dev/a, /dev/{b}): name one with --port, or flash them all with "
            "--all.", t.English());
  EXPECT_EQ("找到 2 台设备（/dev/a, /dev/{b}）：请用 --port 指定其中一台，或用 --all 全部烧录。",
            t.In(Language::kChineseSimplified));
  EXPECT_EQ("найдено устройств: 2 (/dev/a, /dev/{b}). Укажите одно через --port или прошейте "
            "все с --all.", t.In(Language::kRussian));
}

// A Text given as a slot value is translated into the target language itself, rather than put in
// as its English.
TEST(TextTest, SentenceInSentenceIsTranslatedToo) {
  const i18n::Text advice(N_("Another program holds the port: close it and try again."));
  const i18n::Text t = i18n::Text(N_("cannot open {port}: {reason}. {advice}"))
                           .With("port", "COM7").With("reason", "busy").With("advice", advice);
  EXPECT_EQ("無法開啟 COM7：busy。另一個程式佔用了該連接埠：請關閉它後重試。",
            t.In(Language::kChineseTraditional));
}

// A sentence with no catalogue entry comes back in English with its slots unfilled. Fill leaves a
// slot it has no value for, and an unclosed brace, as they stand.
TEST(TextTest, SentenceWithoutEntryStaysEnglish) {
  EXPECT_EQ("no such sentence {x}", i18n::Text("no such sentence {x}").In(Language::kRussian));
  EXPECT_EQ("a b {c}", i18n::Fill("{a} {b} {c}", {{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ("{unclosed", i18n::Fill("{unclosed", {{"unclosed", "x"}}));
}

// After a Latin full stop the join adds a space; after the ideographic full stop it adds none.
// EndsWithStop accepts both kinds of stop.
TEST(TextTest, SentencesFollowOneAnotherAsEachScriptWritesThem) {
  EXPECT_EQ("Done. Next.", i18n::JoinSentences("Done.", "Next."));
  EXPECT_EQ("完成。下一步。", i18n::JoinSentences("完成。", "下一步。"));
  EXPECT_TRUE(i18n::EndsWithStop("完成。"));
  EXPECT_TRUE(i18n::EndsWithStop("готово."));
  EXPECT_FALSE(i18n::EndsWithStop("готово"));
  EXPECT_FALSE(i18n::EndsWithStop(""));
}

TEST(ColumnsTest, WideCharactersTakeTwoColumnsAndCutsFallBetweenCharacters) {
  EXPECT_EQ(0u, i18n::DisplayColumns(""));
  EXPECT_EQ(7u, i18n::DisplayColumns("ttyACM0"));
  EXPECT_EQ(12u, i18n::DisplayColumns("осталось 3 с"));
  // 剩 and 余 take two columns each, the two spaces one each, "12" two and 秒 two, giving 10.
  EXPECT_EQ(10u, i18n::DisplayColumns("剩余 12 秒"));
  EXPECT_EQ(4u, i18n::DisplayColumns("（）"));
  EXPECT_EQ("剩", i18n::FirstColumns("剩余 12 秒", 3));  // never half a character
  // Counting from the end, "12 秒" is 2 + 1 + 2 = 5 columns. With 3 columns only " 秒" fits.
  EXPECT_EQ("12 秒", i18n::LastColumns("剩余 12 秒", 5));
  EXPECT_EQ(" 秒", i18n::LastColumns("剩余 12 秒", 3));
  // "端口" takes 4 columns, so two spaces pad it to 6.
  EXPECT_EQ("端口  |", i18n::PadRight("端口", 6) + "|");
  // A broken sequence counts a column a byte, and is never cut inside a character after it.
  EXPECT_EQ(3u, i18n::DisplayColumns("\xE5\x89" "a"));
}

}  // namespace
