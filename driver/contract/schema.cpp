#include "driver/contract/schema.h"

#include <cstdio>
#include <cstdlib>

namespace zor::driver::contract::schema {

void contract_fault(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

ObjectSchema::ObjectSchema() : schema_(Json::object()) { schema_["type"] = "object"; }

ObjectSchema& ObjectSchema::deny_unknown() {
  schema_["additionalProperties"] = false;
  return *this;
}

ObjectSchema& ObjectSchema::required(std::string_view name, Json schema) { return add(name, std::move(schema), true); }

ObjectSchema& ObjectSchema::optional(std::string_view name, Json schema) { return add(name, std::move(schema), false); }

ObjectSchema& ObjectSchema::add(std::string_view name, Json schema, bool is_required) {
  schema_["properties"][std::string(name)] = std::move(schema);
  if (is_required) {
    schema_["required"].push_back(name);
  }
  return *this;
}

ObjectSchema& ObjectSchema::description(std::string_view text) {
  schema_["description"] = text;
  return *this;
}

Json ObjectSchema::build() && { return std::move(schema_); }
Json ObjectSchema::build() const& { return schema_; }

Json typed(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

Json bounded(std::string_view type, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
  Json out = typed(type);
  if (minimum) {
    out["minimum"] = *minimum;
  }
  if (maximum) {
    out["maximum"] = *maximum;
  }
  return out;
}

Json unsigned_integer() { return bounded("integer", 0); }

Json nullable(std::string_view type) {
  Json out = Json::object();
  out["type"] = Json::array({type, "null"});
  return out;
}

Json array_of(Json items) {
  Json out = typed("array");
  out["items"] = std::move(items);
  return out;
}

Json any_of_null(Json schema) {
  Json out = Json::object();
  out["anyOf"] = Json::array({std::move(schema), typed("null")});
  return out;
}

Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

Json with_default(Json schema, Json value) {
  schema["default"] = std::move(value);
  return schema;
}

Json string_enum(std::initializer_list<std::string_view> values) {
  Json list = Json::array();
  for (auto value : values) {
    list.push_back(value);
  }
  Json out = Json::object();
  out["type"] = "string";
  out["enum"] = std::move(list);
  return out;
}

Json string_const(std::string_view value) {
  Json out = typed("string");
  out["const"] = value;
  return out;
}

Json admit_null(Json schema) {
  if (!schema.is_object()) {
    return schema;
  }
  const Json null_schema = Json{{"type", "null"}};
  if (schema.size() == 1 && schema.contains("anyOf") && schema["anyOf"].is_array()) {
    for (const auto& alternative : schema["anyOf"]) {
      if (alternative == null_schema) {
        return schema;
      }
    }
  }
  for (const char* key : {"if", "allOf", "anyOf", "oneOf", "$ref"}) {
    if (schema.contains(key)) {
      Json out = Json::object();
      out["anyOf"] = Json::array({std::move(schema), null_schema});
      return out;
    }
  }
  if (auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string() && *type != "null") {
      *type = Json::array({*type, "null"});
    } else if (type->is_array()) {
      bool has_null = false;
      for (const auto& t : *type) {
        has_null = has_null || t == "null";
      }
      if (!has_null) {
        type->push_back("null");
      }
    }
  }
  if (auto constant = schema.find("const"); constant != schema.end()) {
    // The constant's place is taken by the enumeration.
    Json rebuilt = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      if (it.key() == "const") {
        rebuilt["enum"] = Json::array({it.value(), nullptr});
      } else {
        rebuilt[it.key()] = std::move(it.value());
      }
    }
    schema = std::move(rebuilt);
  } else if (auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
    bool has_null = false;
    for (const auto& v : *values) {
      has_null = has_null || v.is_null();
    }
    if (!has_null) {
      values->push_back(nullptr);
    }
  }
  return schema;
}

// ---- drop_numeric_format ----

namespace {

void visit_subschemas(Json& schema, void (*visit)(Json&)) {
  for (const char* key : {"not", "if", "then", "else", "contains", "additionalProperties", "propertyNames",
                          "additionalItems"}) {
    if (auto it = schema.find(key); it != schema.end()) {
      visit(*it);
    }
  }
  for (const char* key : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_array()) {
      for (auto& element : *it) {
        visit(element);
      }
    }
  }
  if (auto it = schema.find("items"); it != schema.end()) {
    if (it->is_array()) {
      for (auto& element : *it) {
        visit(element);
      }
    } else {
      visit(*it);
    }
  }
  for (const char* key : {"properties", "patternProperties", "$defs", "definitions"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_object()) {
      for (auto& [name, value] : it->items()) {
        visit(value);
      }
    }
  }
}

void drop_format(Json& schema) {
  if (!schema.is_object()) {
    return;
  }
  if (auto format = schema.find("format"); format != schema.end() && format->is_string() &&
                                           (*format == "uint32" || *format == "uint64" || *format == "double")) {
    schema.erase(format);
  }
  visit_subschemas(schema, drop_format);
}

}  // namespace

void drop_numeric_format(Json& schema) { drop_format(schema); }

// ---- normalize_portable_schema ----

namespace {

std::expected<void, std::string> normalize(Json& value, bool is_property_map) {
  if (value.is_array()) {
    for (auto& element : value) {
      if (auto walked = normalize(element, false); !walked) {
        return walked;
      }
    }
    return {};
  }
  if (!value.is_object()) {
    return {};
  }
  if (!is_property_map) {
    value.erase("title");
    if (auto d = value.find("default"); d != value.end() && d->is_null()) {
      value.erase(d);
    }
    if (auto type = value.find("type"); type != value.end() && type->is_array()) {
      Json kept = Json::array();
      for (const auto& t : *type) {
        if (t != "null") {
          kept.push_back(t);
        }
      }
      if (kept.size() != 1) {
        return std::unexpected("exactly one non-null type, got " + compact(*type));
      }
      *type = kept[0];
    }
    if (auto constant = value.find("const"); constant != value.end()) {
      if (!constant->is_string()) {
        return std::unexpected("schema const must be a string, got " + compact(*constant));
      }
      Json text = *constant;
      value.erase(constant);
      value["type"] = "string";
      value["enum"] = Json::array({std::move(text)});
    }
    if (auto type = value.find("type"); type != value.end() && *type == "object") {
      if (!value.contains("properties")) {
        value["properties"] = Json::object();
      }
      if (!value.contains("required")) {
        value["required"] = Json::array();
      }
      if (!value.contains("additionalProperties")) {
        value["additionalProperties"] = true;
      }
    }
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const bool map = !is_property_map && (it.key() == "properties" || it.key() == "patternProperties");
    if (auto walked = normalize(it.value(), map); !walked) {
      return walked;
    }
  }
  return {};
}

void strip(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) {
      strip(element);
    }
    return;
  }
  if (!value.is_object()) {
    return;
  }
  value.erase("title");
  value.erase("description");
  for (auto it = value.begin(); it != value.end(); ++it) {
    if ((it.key() == "properties" || it.key() == "patternProperties") && it.value().is_object()) {
      for (auto& [name, property] : it.value().items()) {
        strip(property);
      }
    } else {
      strip(it.value());
    }
  }
}

bool is_window_id_name(std::string_view name) {
  // Every name ending in "_window_id" is longer than "window_id".
  return name == "window_id" || name.ends_with("_window_id");
}

void widen_window_ids(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) {
      widen_window_ids(element);
    }
    return;
  }
  if (!value.is_object()) {
    return;
  }
  if (auto properties = value.find("properties"); properties != value.end() && properties->is_object()) {
    for (auto& [name, property] : properties->items()) {
      if (!is_window_id_name(name) || !property.is_object()) {
        continue;
      }
      auto type = property.find("type");
      if (type == property.end()) {
        continue;
      }
      bool widened = false;
      if (type->is_array()) {
        bool has_integer = false;
        bool has_string = false;
        for (const auto& t : *type) {
          has_integer = has_integer || t == "integer";
          has_string = has_string || t == "string";
        }
        if (has_integer && !has_string) {
          type->push_back("string");
          widened = true;
        }
      } else if (*type == "integer") {
        *type = Json::array({"integer", "string"});
        widened = true;
      }
      if (widened && !property.contains("pattern")) {
        property["pattern"] = "^[0-9]+$";
      }
    }
  }
  for (auto& [key, member] : value.items()) {
    widen_window_ids(member);
  }
}

}  // namespace

std::expected<void, std::string> normalize_portable_schema(Json& schema) { return normalize(schema, false); }

void strip_schema_titles_and_descriptions(Json& schema) { strip(schema); }

void output_root_fixup(Json& schema, bool additional_properties) {
  if (!schema.is_object()) {
    return;
  }
  schema["additionalProperties"] = additional_properties;
  if (!schema.contains("properties")) {
    schema["properties"] = Json::object();
  }
}

void accept_string_window_ids(Json& schema) { widen_window_ids(schema); }

Json publish_input_schema(Json generated, std::string_view title) {
  if (generated.is_object() && !generated.contains("title")) {
    generated["title"] = title;
  }
  drop_numeric_format(generated);
  if (auto normalized = normalize_portable_schema(generated); !normalized) {
    contract_fault(normalized.error());
  }
  return generated;
}

Json publish_output_schema(Json generated, std::string_view title, bool additional_properties) {
  if (generated.is_object() && !generated.contains("title")) {
    generated["title"] = title;
  }
  drop_numeric_format(generated);
  strip_schema_titles_and_descriptions(generated);
  output_root_fixup(generated, additional_properties);
  return generated;
}

}  // namespace zor::driver::contract::schema
