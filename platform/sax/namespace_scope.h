// namespace_scope.h: NamespaceScope, the namespace bindings in force while a document is read,
// made by the xmlns attributes of the open elements and undone as each ends, and the names
// resolved with them. The reader does this itself over expat's plain names: expat's own
// namespace processing costs more than everything else a small document needs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

#include "platform/sax/expat_text.h"

namespace quorvel::sax {

class NamespaceScope {
 public:
  struct Binding {
    std::string prefix;        // empty for the default namespace
    std::u16string prefix16;   // the same, as the handler is given it
    std::u16string uri;        // empty: the default namespace undeclared
  };

  // A new document: only the prefix xml is bound.
  void Reset();

  // True when the attribute `name` is "xmlns" or "xmlns:prefix", a namespace declaration.
  static bool IsDeclaration(const char* name);

  // Binds the prefix the declaration `name` names to `uri` until Undeclare; the error expat
  // gives for a declaration not allowed.
  XML_Error Declare(std::string_view name, std::string_view uri);
  const Binding& Innermost() const { return bindings_[size_ - 1]; }
  void Undeclare() { --size_; }

  // The UTF-16 namespace, local part and qualified name of an element's or attribute's name;
  // an unprefixed attribute is in no namespace. The error expat gives for a name that is not
  // a qualified name or whose prefix is unbound.
  XML_Error Resolve(std::string_view name, bool attribute, std::u16string* uri, std::u16string* local,
                    std::u16string* qname);

 private:
  void Bind(std::string_view prefix, std::string_view uri);
  const Binding* Find(std::string_view prefix) const;

  std::vector<Binding> bindings_;  // innermost last; slots beyond size_ keep their room
  size_t size_ = 0;
  NamespaceNames names_;
};

}  // namespace quorvel::sax
