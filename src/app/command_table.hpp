#pragma once
// The fixed table of the interface's commands: each name with its mode and its parameters in the order
// the dispatcher takes them. Subsystems bind their bodies to the rows; a row without a body is not
// offered to the interface.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace pathlyra::app {

enum class CommandMode { sync, async };

// How an argument's JSON value decodes; "optional" kinds take a missing key or null as absent.
enum class ArgType {
    text,
    optional_text,
    optional_u16,
    u32,
    u64,
    optional_u64,
    s64,
    optional_bool,
    text_list,
    optional_text_list,
    record,       // checked by the RecordCheck its binding supplies
    record_list,  // a list of records, checked likewise
    json_value,   // any value; only a missing key is an error
};

struct Param {
    enum class Kind { handle, state, argument };
    Kind kind = Kind::handle;
    // The parameter's name: the argument key, or the state parameter's name used in error texts.
    std::string_view name;
    // State parameters: the state's unqualified type name. Record arguments: the record's name.
    std::string_view type_name;
    ArgType type = ArgType::json_value;
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode = CommandMode::async;
    std::vector<Param> params;
};

// Every command of the interface, in the table's order of subsystems.
std::span<const CommandSpec> command_specs();

class CommandTable {
  public:
    using RecordChecks = std::map<std::string, RecordCheck, std::less<>>;

    struct Entry {
        const CommandSpec* spec = nullptr;
        CommandBody body;
        RecordChecks record_checks;
    };

    // All rows, none bound.
    CommandTable();

    // Binds the body of a row. A name outside the table, a second binding, or a record argument without
    // its check is a programming error (thrown).
    void bind(std::string_view name, CommandBody body, RecordChecks record_checks = {});

    // The bound row of exactly this name (case-sensitive), or null.
    const Entry* find(std::string_view name) const;
    // The row of this name whether bound or not, or null.
    const CommandSpec* spec(std::string_view name) const;

    std::vector<std::string_view> bound_names() const;

  private:
    std::map<std::string_view, Entry, std::less<>> entries_;
};

}  // namespace pathlyra::app
