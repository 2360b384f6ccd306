// request_head.h: RequestHead, the request line and the header fields of the request being
// read, as the request parser stores them. Free of the parser's library, so that the checks
// of a head and their tests build without it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::httpd {

// Its strings keep their capacity from one request to the next, so a keep-alive connection
// stops allocating. The parser fills it; the indices name the fields this server acts on.
struct RequestHead {
  struct Field {
    std::string name, value;
  };
  std::string method, target;
  unsigned version = 11;
  std::vector<Field> fields;
  size_t field_count = 0;
  bool has_request_line = false;
  bool has_host = false;
  bool duplicate_host = false;  // two Host fields: which one names the site is ambiguous
  bool expect_continue = false;
  bool bad_transfer_coding = false;
  bool url_too_long = false;
  int content_type = -1, if_modified_since = -1, referer = -1, user_agent = -1, range = -1, if_range = -1;
  size_t bytes = 0;          // of the head taken by the parser so far, over however many reads
  unsigned empty_lines = 0;  // skipped before the request line

  void Reset() {
    field_count = bytes = empty_lines = 0;
    has_request_line = has_host = duplicate_host = expect_continue = bad_transfer_coding = url_too_long = false;
    content_type = if_modified_since = referer = user_agent = range = if_range = -1;
  }
  std::string_view Value(int index) const {
    return index < 0 ? std::string_view() : std::string_view(fields[size_t(index)].value);
  }
  // Stores one field and returns its index.
  int Add(std::string_view name, std::string_view value) {
    if (field_count == fields.size()) fields.emplace_back();
    Field& field = fields[field_count];
    field.name.assign(name);
    field.value.assign(value);
    return static_cast<int>(field_count++);
  }
};

}  // namespace quorvel::httpd
