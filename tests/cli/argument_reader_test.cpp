#include "cli/argument_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {
namespace {

// What one reading set, as one line to compare: the options in a fixed
// order, then the names.
struct Outcome {
    bool help = false;
    bool quiet = false;
    std::optional<std::string> nifti;
    std::vector<std::string> files;
    std::vector<std::string> names;
    std::string error;

    std::string Text() const {
        std::string text = std::string(help ? "help " : "") + (quiet ? "quiet " : "");
        if (nifti) text += "nifti=[" + *nifti + "] ";
        for (const std::string& file : files) text += "file=[" + file + "] ";
        for (const std::string& name : names) text += "name=[" + name + "] ";
        return error.empty() ? text : "error: " + error;
    }
};

// A command's options: flags, one with a value, one with a list, and names
// when `names` is true.
Outcome ReadWith(OptionSyntax syntax, bool names, std::vector<std::string> words) {
    Outcome outcome;
    ArgumentReader reader(syntax);
    reader.Flag({"-h", "--help"}, outcome.help);
    reader.Flag({"-q", "--quiet"}, outcome.quiet);
    reader.Value("--nifti", outcome.nifti);
    reader.Values("--dicom", [&](const std::vector<std::string>& files) {
        outcome.files.insert(outcome.files.end(), files.begin(), files.end());
    });
    if (names) reader.Names(outcome.names);
    words.insert(words.begin(), "command");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    try {
        reader.Read(static_cast<int>(words.size()), argv.data());
    } catch (const UsageError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

struct Case {
    std::vector<std::string> words;
    std::string read;
};

void ExpectEach(OptionSyntax syntax, bool names, std::initializer_list<Case> cases) {
    for (const Case& each : cases) {
        std::string words;
        for (const std::string& word : each.words) words += "[" + word + "] ";
        EXPECT_EQ(ReadWith(syntax, names, each.words).Text(), each.read) << words;
    }
}

TEST(ArgumentReader, OptionsWithEqualsAndNames) {
    ExpectEach(OptionSyntax::kWithEquals, true,
               {
                   {{"--nifti", "a.nii", "b"}, "nifti=[a.nii] name=[b] "},
                   {{"--nifti=a=b.nii"}, "nifti=[a=b.nii] "},
                   {{"--nifti="}, "nifti=[] "},
                   // The value is the next argument whatever it looks like.
                   {{"--nifti", "--help"}, "nifti=[--help] "},
                   {{"--nifti", "-"}, "nifti=[-] "},
                   {{"-q", "--quiet", "-h"}, "help quiet "},
                   // The last of an option given twice counts.
                   {{"--nifti", "a", "--nifti=b"}, "nifti=[b] "},
                   // Empty, a lone dash, and all after "--" are names.
                   {{"", "-", "x"}, "name=[] name=[-] name=[x] "},
                   {{"--", "--nifti", "--", "-q"}, "name=[--nifti] name=[--] name=[-q] "},
                   {{"a", "--", "b", "--", "--"}, "name=[a] name=[b] name=[--] name=[--] "},
                   {{"--nifti", "a", "--", "b"}, "nifti=[a] name=[b] "},
                   // Unknown options are named without their value.
                   {{"--bogus"}, "error: unknown option --bogus"},
                   {{"--bogus=1"}, "error: unknown option --bogus"},
                   {{"-x"}, "error: unknown option -x"},
                   {{"--=x"}, "error: unknown option --"},
                   // A flag takes no value, not even with '='.
                   {{"--quiet=1"}, "error: unknown option --quiet"},
                   {{"-h=yes"}, "error: unknown option -h"},
                   {{"--nifti"}, "error: --nifti needs a value"},
                   {{"a", "--nifti"}, "error: --nifti needs a value"},
                   // The first mistake is the one named; help does not end the reading.
                   {{"-h", "--bogus", "--nifti"}, "error: unknown option --bogus"},
                   {{"--help", "--nifti"}, "error: --nifti needs a value"},
               });
}

TEST(ArgumentReader, SeparateValuesWithoutNames) {
    ExpectEach(
        OptionSyntax::kSeparate, false,
        {
            {{"--nifti", "a.nii", "-q"}, "quiet nifti=[a.nii] "},
            {{"--nifti", "-o"}, "nifti=[-o] "},
            // Without names, every argument is an option, quoted whole when unknown.
            {{"a.nii"}, "error: unknown option 'a.nii'"},
            {{"--"}, "error: unknown option '--'"},
            {{"-"}, "error: unknown option '-'"},
            {{""}, "error: unknown option ''"},
            {{"--nifti=a.nii"}, "error: unknown option '--nifti=a.nii'"},
            {{"--quiet=1"}, "error: unknown option '--quiet=1'"},
            {{"--nifti"}, "error: --nifti needs a value"},
            // A list runs up to the next argument that starts with a dash.
            {{"--dicom", "a", "", "b", "-q", "--dicom", "c"}, "quiet file=[a] file=[] file=[b] file=[c] "},
            {{"--dicom", "a", "-", "b"}, "error: unknown option '-'"},
            {{"--dicom"}, ""},
            {{"--dicom", "--nifti", "n"}, "nifti=[n] "},
        });
}

TEST(ArgumentReader, SeparateValuesWithNames) {
    ExpectEach(OptionSyntax::kSeparate, true,
               {
                   {{"a", "-", "", "--", "-q"}, "name=[a] name=[-] name=[] name=[-q] "},
                   {{"--json=1"}, "error: unknown option '--json=1'"},
                   {{"-x", "a"}, "error: unknown option '-x'"},
               });
}

// Help that answers at once: what follows it is not read, what stands before
// it is.
TEST(ArgumentReader, FinalFlagEndsTheReading) {
    bool help = false;
    bool json = false;
    std::vector<std::string> names;
    ArgumentReader reader(OptionSyntax::kSeparate);
    reader.Names(names);
    reader.Flag({"--json"}, json);
    reader.FinalFlag({"-h", "--help"}, help);
    std::string words[] = {"info", "--json", "a", "--help", "--bogus", "b"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(),
                    words[3].data(), words[4].data(), words[5].data()};
    reader.Read(6, argv);
    EXPECT_TRUE(help);
    EXPECT_TRUE(json);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    std::swap(argv[3], argv[4]);
    help = false;
    EXPECT_THROW(reader.Read(6, argv), UsageError);
    EXPECT_FALSE(help);
}

// A setter's refusal stops the reading where the value stands.
TEST(ArgumentReader, SetterErrorsComeThroughInOrder) {
    std::vector<std::string> seen;
    ArgumentReader reader(OptionSyntax::kWithEquals);
    reader.Value("--volume", [&](const std::string& text) {
        if (text == "0") throw UsageError("--volume counts from 1");
        seen.push_back(text);
    });
    std::string words[] = {"convert", "--volume=2", "--volume", "0", "--bogus"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data()};
    try {
        reader.Read(5, argv);
        FAIL() << "read";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "--volume counts from 1");
    }
    EXPECT_EQ(seen, std::vector<std::string>{"2"});
    EXPECT_TRUE(reader.Knows("--volume"));
    EXPECT_FALSE(reader.Knows("--volume=2"));
    EXPECT_FALSE(reader.Knows("--bogus"));
}

}  // namespace
}  // namespace qv::cli
