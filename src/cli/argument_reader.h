// The argument loop of the commands: each command names its options and what
// they set, and the reader walks the arguments in order, calling each
// option's setter as it comes (so a bad value is refused where it stands,
// before a later argument is looked at).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// A mistake in the arguments: one line the user fixes on the command line;
// the command shows its usage after it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a command's options are written.
enum class OptionSyntax {
    // `--name VALUE` or `--name=VALUE`; an unknown option is named without
    // its value ("unknown option --name").
    kWithEquals,
    // `--name VALUE` only; an unknown option is quoted whole ("unknown option
    // '--name=VALUE'").
    kSeparate,
};

class ArgumentReader {
public:
    explicit ArgumentReader(OptionSyntax syntax) : syntax_(syntax) {}

    // An option without a value.
    void Flag(std::initializer_list<std::string_view> names, std::function<void()> set);
    void Flag(std::initializer_list<std::string_view> names, bool& set);

    // An option whose reading ends the reading: what follows it is not looked
    // at (help that answers at once).
    void FinalFlag(std::initializer_list<std::string_view> names, bool& set);

    // An option with one value, the next argument whatever it is ("NAME needs
    // a value" when there is none).
    void Value(std::string_view name, std::function<void(const std::string&)> set);
    void Value(std::string_view name, std::optional<std::string>& set);

    // An option with the arguments up to the next one that starts with '-'
    // (perhaps none) as its values.
    void Values(std::string_view name, std::function<void(std::vector<std::string>)> set);

    // Arguments that are no option: one that does not start with '-' (an
    // empty one too), "-", and every one after "--". Without this, every
    // argument is taken for an option.
    void Names(std::function<void(const std::string&)> take);
    void Names(std::vector<std::string>& take);

    // Whether `name` is one of the options.
    bool Knows(std::string_view name) const;

    // Reads argv[1..argc); throws UsageError for an unknown option or a
    // missing value, and lets the setters' errors through.
    void Read(int argc, char** argv) const;

private:
    enum class Kind { kFlag, kFinalFlag, kValue, kValues };
    struct Option {
        std::string name;
        Kind kind;
        std::function<void()> set_flag;
        std::function<void(const std::string&)> set_value;
        std::function<void(std::vector<std::string>)> set_values;
    };

    const Option* Find(std::string_view name) const;
    std::string UnknownOption(const std::string& argument) const;

    OptionSyntax syntax_;
    std::vector<Option> options_;
    std::function<void(const std::string&)> take_name_;
};

}  // namespace qv::cli
