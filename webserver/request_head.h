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
  size_t fieldCount = 0;
  bool hasRequestLine = false;
  bool hasHost = false;
  bool duplicateHost = false;   // two Host fields: which one names the site is ambiguous
  bool expectContinue = false;
  bool badTransferCoding = false;
  bool urlTooLong = false;
  int contentType = -1, ifModifiedSince = -1, referer = -1, userAgent = -1, range = -1, ifRange = -1;
  size_t bytes = 0;          // of the head taken by the parser so far, over however many reads
  unsigned emptyLines = 0;   // skipped before the request line

  void Reset() {
    fieldCount = bytes = emptyLines = 0;
    hasRequestLine = hasHost = duplicateHost = expectContinue = badTransferCoding = urlTooLong = false;
    contentType = ifModifiedSince = referer = userAgent = range = ifRange = -1;
  }
  std::string_view Value(int index) const {
    return index < 0 ? std::string_view() : std::string_view(fields[size_t(index)].value);
  }
  // Stores one field and returns its index.
  int Add(std::string_view name, std::string_view value) {
    if (fieldCount == fields.size()) fields.emplace_back();
    Field& field = fields[fieldCount];
    field.name.assign(name);
    field.value.assign(value);
    return static_cast<int>(fieldCount++);
  }
};

}  // namespace quorvel::httpd
