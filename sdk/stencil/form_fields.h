// form_fields.h: FormField, one field of a query string or form body in
// application/x-www-form-urlencoded form ("a=1&b=x+y%21"), decoded.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::stencil {

// The decoded value of the first field named `name` ("+" is a space, "%XX" a byte; a "%"
// without two hex digits stays as it is), or nothing when the field is absent.
std::optional<std::string> FormField(std::string_view query, std::string_view name);

}  // namespace quorvel::stencil
