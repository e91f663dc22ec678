/*
 * Turns a command line into calls of setters registered beforehand. The registering methods append
 * to one option list, or store the taker of plain arguments; Read then walks the arguments, finds
 * each option by name and acts by its kind. Overloads that take a variable capture it by
 * reference, so it must still exist when Read runs.
 */
#include "cli/argument_reader.h"

#include <utility>

namespace qv::cli {

void ArgumentReader::Flag(std::initializer_list<std::string_view> names, std::function<void()> set) {
    // Each spelling becomes an option of its own with a copy of the setter.
    for (const std::string_view name : names)
        options_.push_back({std::string(name), Kind::kFlag, set, {}, {}});
}

void ArgumentReader::Flag(std::initializer_list<std::string_view> names, bool& set) {
    Flag(names, [&set] { set = true; });
}

void ArgumentReader::FinalFlag(std::initializer_list<std::string_view> names, bool& set) {
    for (const std::string_view name : names)
        options_.push_back({std::string(name), Kind::kFinalFlag, [&set] { set = true; }, {}, {}});
}

void ArgumentReader::Value(std::string_view name, std::function<void(const std::string&)> set) {
    options_.push_back({std::string(name), Kind::kValue, {}, std::move(set), {}});
}

void ArgumentReader::Value(std::string_view name, std::optional<std::string>& set) {
    Value(name, [&set](const std::string& value) { set = value; });
}

void ArgumentReader::Values(std::string_view name, std::function<void(std::vector<std::string>)> set) {
    options_.push_back({std::string(name), Kind::kValues, {}, {}, std::move(set)});
}

void ArgumentReader::Names(std::function<void(const std::string&)> take) {
    take_name_ = std::move(take);
}

void ArgumentReader::Names(std::vector<std::string>& take) {
    Names([&take](const std::string& name) { take.push_back(name); });
}

bool ArgumentReader::Knows(std::string_view name) const {
    return Find(name) != nullptr;
}

// With a name registered twice the first one wins. The pointer leads into options_, so adding an
// option may invalidate it.
const ArgumentReader::Option* ArgumentReader::Find(std::string_view name) const {
    for (const Option& option : options_)
        if (option.name == name) return &option;
    return nullptr;
}

std::string ArgumentReader::UnknownOption(const std::string& argument) const {
    if (syntax_ == OptionSyntax::kSeparate) return "unknown option '" + argument + "'";
    // Without '=' find gives npos and substr keeps the whole argument; "--size=5" is reported as
    // "--size".
    return "unknown option " + argument.substr(0, argument.find('='));
}

void ArgumentReader::Read(int argc, char** argv) const {
    bool only_names = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before "--" is, so a second "--" is taken as a name.
        if (take_name_ && (only_names || arg.empty() || arg[0] != '-' || arg == "-")) {
            take_name_(arg);
            continue;
        }
        if (take_name_ && arg == "--") {
            only_names = true;
            continue;
        }
        const Option* option = Find(arg);
        std::optional<std::string> inline_value;
        // Split only when the whole argument is no option, and at the first '=': "--out=a=b" gives
        // --out the value "a=b".
        if (!option && syntax_ == OptionSyntax::kWithEquals) {
            if (const size_t equals = arg.find('='); equals != std::string::npos) {
                option = Find(std::string_view(arg).substr(0, equals));
                // Only options with a single value accept '='; a flag written "--help=1" is
                // refused as unknown.
                if (option && option->kind != Kind::kValue) option = nullptr;
                inline_value = arg.substr(equals + 1);
            }
        }
        if (!option) throw UsageError(UnknownOption(arg));
        switch (option->kind) {
            case Kind::kFlag:
                option->set_flag();
                break;
            case Kind::kFinalFlag:
                option->set_flag();
                return;
            case Kind::kValue:
                // "--out=" still counts as a value, an empty one, and the next argument is not
                // taken.
                if (inline_value) {
                    option->set_value(*inline_value);
                } else if (i + 1 < argc) {
                    // Advancing i here keeps the loop from reading the value again as an option.
                    option->set_value(argv[++i]);
                } else {
                    throw UsageError(option->name + " needs a value");
                }
                break;
            case Kind::kValues: {
                // A negative number ends the list: "1 2 -3" yields 1 and 2, and -3 is then looked
                // up as an option. An empty argument is kept as a value.
                std::vector<std::string> values;
                while (i + 1 < argc && argv[i + 1][0] != '-') values.emplace_back(argv[++i]);
                option->set_values(std::move(values));
                break;
            }
        }
    }
}

}  // namespace qv::cli
