#include "ai/service/chat_stream_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::ai {

namespace {

constexpr std::string_view kDataPrefix = "data: ";  // "data:" without the blank is not a data line
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kBlankBytes = " \t\r\n";

std::string line_too_long_text(std::size_t max_line_bytes) {
    return std::string(kStreamFailedPrefix) + "line longer than " + std::to_string(max_line_bytes) +
           " bytes)";
}

std::string_view without_leading_blanks(std::string_view text) {
    auto first = text.find_first_not_of(kBlankBytes);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The codes and statuses by which a service's error report says that the key was refused.
bool names_refused_key(const json::Json& field) {
    if (field.is_number()) return field.get<double>() == 401;
    if (!field.is_string()) return false;
    const auto& text = field.get_ref<const std::string&>();
    return text == "401" || text == "invalid_api_key" || text == "authentication_error" ||
           text == "UNAUTHENTICATED";
}

bool reports_refused_key(const json::Json& report) {
    auto says_so = [](const json::Json& object) {
        return object.is_object() &&
               std::ranges::any_of(std::array{"code", "status", "type"}, [&](auto name) {
                   auto field = object.find(name);
                   return field != object.end() && names_refused_key(*field);
               });
    };
    auto error = report.find("error");
    return says_so(report) || (error != report.end() && says_so(*error));
}

// A report too long to be read whole is known by its first key: {"error": ...
bool opens_error_report(std::string_view payload) {
    payload = without_leading_blanks(payload);
    if (!payload.starts_with('{')) return false;
    payload = without_leading_blanks(payload.substr(1));
    constexpr std::string_view kErrorKey = "\"error\"";
    return payload.starts_with(kErrorKey) &&
           without_leading_blanks(payload.substr(kErrorKey.size())).starts_with(':');
}

// The service's own words in its report: the message of its error, else the error when it is a text, else
// its code or type.
std::optional<std::string> report_words(const json::Json& report) {
    auto words_of = [](const json::Json& object, std::string_view name) -> std::optional<std::string> {
        if (!object.is_object()) return std::nullopt;
        auto field = object.find(name);
        if (field == object.end()) return std::nullopt;
        if (field->is_string() && !text::trim(field->get_ref<const std::string&>()).empty())
            return field->get<std::string>();
        if (field->is_number_integer()) return json::dump(*field);
        return std::nullopt;
    };
    const json::Json& error = report.at("error");
    if (auto words = words_of(error, "message")) return words;
    if (auto words = words_of(error, "msg")) return words;
    if (error.is_string() && !text::trim(error.get_ref<const std::string&>()).empty())
        return error.get<std::string>();
    for (std::string_view name : {"message", "msg"})
        if (auto words = words_of(report, name)) return words;
    for (std::string_view name : {"code", "type"})
        if (auto words = words_of(error, name)) return words;
    return std::nullopt;
}

// The message of a report of which only the beginning was kept: the text after its first "message" key,
// up to its closing quote or the end of what was kept.
std::optional<std::string> words_in_beginning(std::string_view beginning) {
    constexpr std::string_view kMessageKey = "\"message\"";
    constexpr std::size_t kEnoughBytes = 1024;
    auto at = beginning.find(kMessageKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = without_leading_blanks(beginning.substr(at + kMessageKey.size()));
    if (!rest.starts_with(':')) return std::nullopt;
    rest = without_leading_blanks(rest.substr(1));
    if (!rest.starts_with('"')) return std::nullopt;
    std::string words;
    for (std::size_t i = 1; i < rest.size() && rest[i] != '"' && words.size() < kEnoughBytes; ++i) {
        // An escaped character stands for itself, an escaped line break or tab for a blank.
        bool escaped = rest[i] == '\\' && i + 1 < rest.size();
        if (escaped) ++i;
        words += escaped && std::string_view("bfnrt").contains(rest[i]) ? ' ' : rest[i];
    }
    return words;
}

// The words as they may be shown: no secret, on one line, short.
std::string shown_words(std::string_view words, std::string_view key) {
    std::string masked = text::mask_secret(text::utf8_lossy(words), key);
    std::string line;
    for (char c : masked) {
        bool blank = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F;
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return text::cut_to_characters(text::trim(text::mask_secret(std::move(line), key)), kServiceReportWords);
}

// The error a report ends the reading with: a refused key by the report's beginning, any other by the
// service's words alone.
Error report_error(bool refused_key, std::string_view report, const std::optional<std::string>& words,
                   std::string_view key) {
    if (refused_key)
        return Error(ErrorKind::key_expired,
                     std::string(kTokenExpiredPrefix) + text::reply_excerpt(report, {key}));
    std::string shown = words ? shown_words(*words, key) : std::string();
    if (shown.empty()) return Error(ErrorKind::service_failed, std::string(kServiceReportText));
    return Error(ErrorKind::service_failed, fmt::format(fmt::runtime(kServiceReportWordsText), shown));
}

bool is_event_field(std::string_view line) {
    std::string_view name = line.substr(0, line.find(':'));
    return name == "data" || name == "event" || name == "id" || name == "retry";
}

records::ToolCall completed_call(const PartialToolCall& call) {
    // A call without arguments is sent back as an empty object, which every tool reads.
    std::string arguments = text::trim(call.arguments).empty() ? "{}" : call.arguments;
    return records::ToolCall{call.id, "function", {call.name, std::move(arguments)}};
}

}  // namespace

bool names_rejected_key(std::string_view body) {
    return body.find("Invalid token") != std::string_view::npos ||
           body.find("token expired") != std::string_view::npos ||
           body.find("token is invalid") != std::string_view::npos;
}

std::string answer_too_large_text(std::size_t max_bytes) {
    return std::string(kStreamFailedPrefix) + "answer larger than " + std::to_string(max_bytes) + " bytes)";
}

std::optional<Error> service_report_error(std::string_view body, std::string_view key) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto error = value->find("error");
    if (error == value->end() || error->is_null()) return std::nullopt;
    std::string_view report = text::trim(body);
    return report_error(reports_refused_key(*value) || names_rejected_key(report), report,
                        report_words(*value), key);
}

ChatStreamReader::ChatStreamReader(StreamReadLimits limits, ContentHandler on_content, std::string key)
    : limits_(limits), on_content_(std::move(on_content)), key_(std::move(key)) {}

void ChatStreamReader::note_content_type(std::string_view content_type) {
    std::string_view type = text::trim(content_type.substr(0, content_type.find(';')));
    labelled_web_page_ = text::equals_ignoring_ascii_case(type, "text/html") ||
                         text::equals_ignoring_ascii_case(type, "application/xhtml+xml");
}

void ChatStreamReader::end_overlong(std::string_view beginning, std::string too_long) {
    if (!opens_error_report(beginning))
        return end_with(Error(ErrorKind::service_failed, std::move(too_long)));
    std::string_view report = without_leading_blanks(beginning);
    // Only the beginning was kept, so it is the words that can tell a refused key.
    bool refused = names_rejected_key(report) || report.find("\"invalid_api_key\"") != std::string_view::npos;
    end_with(report_error(refused, report, words_in_beginning(report), key_));
}

void ChatStreamReader::end_overlong_line(std::string_view line) {
    // Its first bytes only, wherever the line was found too long, so that the text does not depend on
    // how the body was cut into pieces.
    std::string_view beginning = without_leading_blanks(line.substr(0, limits_.line_bytes));
    std::string_view payload = beginning.starts_with(kDataPrefix) ? beginning.substr(kDataPrefix.size()) : "";
    end_overlong(payload, line_too_long_text(limits_.line_bytes));
}

bool ChatStreamReader::feed(std::string_view piece) {
    if (ended_) return false;
    buffer_.append(piece);
    if (mode_ == Mode::undecided) {
        // Leading blanks mean nothing in either form; they are dropped, so that they never count
        // towards the first line, however the body was cut.
        auto first = std::min(buffer_.find_first_not_of(kBlankBytes), buffer_.size());
        buffer_.erase(0, first);
        if (buffer_.empty()) return true;
        mode_ = buffer_.front() == '{' ? Mode::plain : buffer_.front() == '<' ? Mode::web_page : Mode::events;
    }
    // No line of an event stream begins with "<": a portal or proxy answered in the service's place.
    if (mode_ == Mode::web_page) {
        buffer_.clear();
        end_with(Error(std::string(kWebPageReturnedText)));
        return false;
    }
    // A plain answer is read whole at the end, up to its limit.
    if (mode_ == Mode::plain) {
        if (buffer_.size() > limits_.plain_bytes) {
            std::string beginning = buffer_.substr(0, limits_.plain_bytes);
            buffer_.clear();
            end_overlong(beginning, answer_too_large_text(limits_.plain_bytes));
        }
        return !ended_;
    }
    take_lines();
    return !ended_;
}

void ChatStreamReader::take_lines() {
    std::size_t start = 0;
    while (!ended_) {
        auto line_feed = buffer_.find('\n', std::max(start, scanned_));
        if (line_feed == std::string::npos) break;
        std::string_view line(buffer_.data() + start, line_feed - start);
        if (line.size() > limits_.line_bytes) {
            end_overlong_line(line);
            break;
        }
        handle_line(line);
        start = line_feed + 1;
    }
    if (ended_) {
        buffer_.clear();
        return;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    // An unfinished line that is already too long would otherwise grow for as long as the service sends.
    if (buffer_.size() > limits_.line_bytes) {
        end_overlong_line(buffer_);
        buffer_.clear();
    }
}

void ChatStreamReader::handle_line(std::string_view raw) {
    // Only whole lines are decoded, so a character split between two pieces arrives whole.
    std::string decoded = text::utf8_lossy(raw);
    std::string_view line = text::trim(decoded);
    if (line.empty() || line.front() == ':') return;
    if (!line.starts_with(kDataPrefix)) {
        saw_foreign_ = saw_foreign_ || !is_event_field(line);
        return;
    }
    saw_data_ = true;
    std::string_view payload = line.substr(kDataPrefix.size());
    if (text::trim(payload) == kDoneMarker) {
        ended_ = true;
        answered_ = true;
        return;
    }
    handle_payload(payload);
}

void ChatStreamReader::handle_payload(std::string_view payload) {
    auto chunk = json::from_text<records::StreamChunkResponse>(payload);
    // A chunk that does not read, or one that mentions an error, may be the service reporting a failure.
    if (!chunk || payload.find("\"error\"") != std::string_view::npos) {
        if (auto error = service_report_error(payload, key_)) {
            end_with(std::move(*error));
            return;
        }
    }
    if (!chunk) return;
    answered_ = true;
    if (chunk->choices.empty()) return;
    const records::StreamDelta& delta = chunk->choices.front().delta;
    if (delta.content) {
        content_ += *delta.content;
        if (on_content_) on_content_(*delta.content);
    }
    if (!delta.tool_calls) return;
    for (const records::StreamToolCall& fragment : *delta.tool_calls) {
        auto [entry, added] = calls_.try_emplace(fragment.index);
        // The first fragment of a call names it; later ids are ignored.
        if (added) entry->second.id = fragment.id.value_or("");
        if (!fragment.function) continue;
        if (fragment.function->name) entry->second.name = *fragment.function->name;
        if (fragment.function->arguments) entry->second.arguments += *fragment.function->arguments;
    }
}

void ChatStreamReader::end_with(Error error) {
    ended_ = true;
    error_ = std::move(error);
}

Kinded<StreamedAnswer> ChatStreamReader::finish() {
    ended_ = true;
    if (error_) return fail(*error_);
    if (mode_ == Mode::plain) return finish_plain();
    // Bytes after the last line feed are no complete line and are left unread.
    StreamedAnswer answer{std::move(content_), {}};
    // Calls are completed here, once, whatever finish reasons the stream gave, in the order of their index.
    for (const auto& [index, call] : calls_) answer.tool_calls.push_back(completed_call(call));
    // A stream that answered, if only with its end, is an answer, an empty one too.
    if (!answered_ && answer.content.empty() && answer.tool_calls.empty())
        return fail(std::string(no_answer_text()));
    return answer;
}

std::string_view ChatStreamReader::no_answer_text() const {
    if (mode_ == Mode::undecided) return kNothingReturnedText;
    if (!saw_data_ && labelled_web_page_) return kWebPageReturnedText;
    if (!saw_data_ && saw_foreign_) return kNotAStreamText;
    return kNoAnswerEventsText;
}

Kinded<StreamedAnswer> ChatStreamReader::finish_plain() {
    if (auto error = service_report_error(buffer_, key_)) return fail(std::move(*error));
    auto reply = json::from_text<records::ChatCompletionResponse>(buffer_);
    if (!reply) return fail(std::string(kDecodeErrorText));
    StreamedAnswer answer;
    if (!reply->choices.empty()) {
        records::ChatMessage& message = reply->choices.front().message;
        if (message.content) {
            answer.content = std::move(*message.content);
            if (on_content_) on_content_(answer.content);
        }
        if (message.tool_calls) answer.tool_calls = std::move(*message.tool_calls);
    }
    return answer;
}

}  // namespace pathlyra::ai
