#include "command/typescript.hpp"

namespace pathlyra::command {

std::string render_typescript(const Registry& registry) {
    std::string out =
        "// Written by pathlyra-contract from the core's command declarations; do not edit by hand.\n"
        "// Regenerate: build/<folder>/tools/contract/pathlyra-contract web/src/commands.ts\n"
        "import { callCommand, listenEvent, type EventHandler, type Unlisten } from './bridge';\n";
    for (const auto& [name, fields] : registry.ts_declarations()) {
        out += "\nexport interface " + name + " {\n" + fields + "}\n";
    }
    for (const auto& [name, type] : registry.ts_aliases())
        out += "\nexport type " + name + " = " + type + ";\n";
    // The kinds of error the page tells apart; the text beside a kind stays the one staff read.
    std::string kinds;
    for (const std::string& kind : registry.error_kinds())
        kinds += (kinds.empty() ? "'" : " | '") + kind + "'";
    out += "\nexport type CommandErrorKind = " + (kinds.empty() ? std::string("never") : kinds) + ";\n";
    out += "\nexport interface Commands {\n";
    for (const CommandEntry* command : registry.commands()) {
        std::string args;
        for (const ParamInfo& param : command->params) {
            if (param.kind != ParamInfo::Kind::argument) continue;
            args += " " + param.name + (param.optional ? "?: " : ": ") + param.ts_type + ";";
        }
        out += "  " + command->name + ": { args: {" + (args.empty() ? "" : args + " ") +
               "}; answer: " + command->ts_answer + " };\n";
    }
    out += "}\n\nexport interface Events {\n";
    // An event name with "-" or "/" is no identifier and is written as a quoted key.
    for (const EventEntry* event : registry.events()) {
        bool plain = event->name.find_first_of("-/:") == std::string::npos;
        out += "  " + (plain ? event->name : "'" + event->name + "'") + ": " + event->ts_payload + ";\n";
    }
    out += "}\n";
    out +=
        "\nexport type CommandName = keyof Commands;\n"
        "export type EventName = keyof Events;\n"
        "\n"
        "// A command of the core by its declared name, with its declared arguments and answer.\n"
        "export function invoke<N extends CommandName>(name: N, args: Commands[N]['args']): "
        "Promise<Commands[N]['answer']> {\n"
        "  return callCommand<Commands[N]['answer']>(name, args as Record<string, unknown>);\n"
        "}\n"
        "\n"
        "// The declared kind of a command's failure, or undefined for any other.\n"
        "export function errorKind(error: unknown): CommandErrorKind | undefined {\n"
        "  const kind = error instanceof Error ? (error as { kind?: unknown }).kind : undefined;\n"
        "  return typeof kind === 'string' ? (kind as CommandErrorKind) : undefined;\n"
        "}\n"
        "\n"
        "export function onEvent<N extends EventName>(name: N, handler: EventHandler<Events[N]>): "
        "Promise<Unlisten> {\n"
        "  return listenEvent<Events[N]>(name, handler);\n"
        "}\n";
    return out;
}

}  // namespace pathlyra::command
