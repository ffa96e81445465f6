/*
 * Turns the entries of a call's JSON payload into typed C++ values, or into the error text the
 * page is shown. The typed readers go through argValue, which settles the payload's form and the
 * key's presence, and then check the JSON type themselves. Nothing is converted between types: the
 * number 5 is an error where a string is expected, not "5".
 */
#include "host/args.hpp"

namespace tolvara::host {

std::string jsonKindText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + dumpJson(value) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + dumpJson(value) + "`";
    // A string needs no backticks, because its JSON text brings its own quotes: abc gives string
    // "abc".
    case nlohmann::json::value_t::string: return "string " + dumpJson(value);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Reached by the JSON library's remaining kinds, binary and discarded.
    default: return "value";
  }
}

std::string invalidArgs(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The pointer refers into payload, so it is valid only while the payload lives unchanged.
Result<const nlohmann::json*> argValue(const Payload& payload, std::string_view command, std::string_view key,
                                       bool required) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) {
    return fail("command " + std::string(command) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  if (!json->is_object()) {
    return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(*json) + ", expected a map"));
  }
  const auto found = json->find(std::string(key));
  // Null counts as absent only for an optional key. For a required key the null is handed on, and
  // the typed reader reports it as a wrong type instead of a missing key.
  if (found == json->end() || (!required && found->is_null())) {
    if (required) return fail("command " + std::string(command) + " missing required key " + std::string(key));
    return static_cast<const nlohmann::json*>(nullptr);
  }
  return &*found;
}

Result<std::string> requiredString(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = argValue(payload, command, key, true);
  if (!value) return fail(value.error());
  if (!value.value()->is_string()) {
    return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(*value.value()) + ", expected a string"));
  }
  return value.value()->get<std::string>();
}

Result<std::optional<std::string>> optionalString(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = argValue(payload, command, key, false);
  if (!value) return fail(value.error());
  if (value.value() == nullptr) return std::optional<std::string>{};
  if (!value.value()->is_string()) {
    return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(*value.value()) + ", expected a string"));
  }
  return std::optional<std::string>{value.value()->get<std::string>()};
}

Result<std::vector<std::string>> requiredStringList(const Payload& payload, std::string_view command,
                                                    std::string_view key) {
  auto value = argValue(payload, command, key, true);
  if (!value) return fail(value.error());
  const nlohmann::json& list = *value.value();
  if (!list.is_array()) {
    return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(list) + ", expected a sequence"));
  }
  std::vector<std::string> out;
  // The first item that is not a string fails the whole list; an empty list passes.
  for (const auto& item : list) {
    if (!item.is_string()) {
      return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(item) + ", expected a string"));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint32_t> requiredU32(const Payload& payload, std::string_view command, std::string_view key) {
  auto value = argValue(payload, command, key, true);
  if (!value) return fail(value.error());
  const nlohmann::json& number = *value.value();
  // The parser stores non-negative whole numbers as unsigned, so -1 and 1.0 fail the first test.
  // The range is compared in 64 bits before the narrowing below, so 4294967296 is rejected rather
  // than becoming 0.
  if (!number.is_number_unsigned() || number.get<std::uint64_t>() > UINT32_MAX) {
    return fail(invalidArgs(command, key, "invalid type: " + jsonKindText(number) + ", expected u32"));
  }
  return static_cast<std::uint32_t>(number.get<std::uint64_t>());
}

}  // namespace tolvara::host
