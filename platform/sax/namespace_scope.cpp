// namespace_scope.cpp: declaring, undoing and resolving namespace bindings by the rules of
// Namespaces in XML 1.0, with the errors expat's namespace processing reports for them.
#include "platform/sax/namespace_scope.h"

namespace quorvel::sax {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

bool IsAsciiNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// expat has checked `name` as an XML name; a qualified name has at most one colon, with a
// name on each side. A part that starts beyond ASCII is taken as expat found it.
bool IsQualifiedName(std::string_view name, size_t colon) {
  if (colon == 0 || colon + 1 == name.size()) return false;
  if (name.find(':', colon + 1) != std::string_view::npos) return false;
  const char first = name[colon + 1];
  return IsAsciiNameStart(first) || static_cast<unsigned char>(first) >= 0x80;
}

}  // namespace

void NamespaceScope::Reset() {
  size_ = 0;
  Bind("xml", kXmlNamespace);
}

// Character by character: a shorter name stops at its end, and nothing is measured.
bool NamespaceScope::IsDeclaration(const char* name) {
  return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's' &&
         (name[5] == '\0' || name[5] == ':');
}

XML_Error NamespaceScope::Declare(std::string_view name, std::string_view uri) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && !IsQualifiedName(name, colon)) return XML_ERROR_INVALID_TOKEN;
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  if (prefix == "xmlns") return XML_ERROR_RESERVED_PREFIX_XMLNS;
  if (uri.empty() && !prefix.empty()) return XML_ERROR_UNDECLARING_PREFIX;
  const bool mustBeXml = prefix == "xml";
  if (mustBeXml != (uri == kXmlNamespace))
    return mustBeXml ? XML_ERROR_RESERVED_PREFIX_XML : XML_ERROR_RESERVED_NAMESPACE_URI;
  if (uri == kXmlnsNamespace) return XML_ERROR_RESERVED_NAMESPACE_URI;
  Bind(prefix, uri);
  return XML_ERROR_NONE;
}

void NamespaceScope::Bind(std::string_view prefix, std::string_view uri) {
  if (size_ == bindings_.size()) bindings_.emplace_back();
  Binding& binding = bindings_[size_++];
  binding.prefix.assign(prefix);
  AssignUtf16(prefix, &binding.prefix16);
  names_.Assign(uri, &binding.uri);
}

const NamespaceScope::Binding* NamespaceScope::Find(std::string_view prefix) const {
  for (size_t i = size_; i > 0; --i) {
    if (bindings_[i - 1].prefix == prefix) return &bindings_[i - 1];
  }
  return nullptr;
}

XML_Error NamespaceScope::Resolve(std::string_view name, bool attribute, std::u16string* uri,
                                  std::u16string* local, std::u16string* qname) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    const Binding* fallback = attribute ? nullptr : Find({});
    if (fallback != nullptr) {
      uri->assign(fallback->uri);
    } else {
      uri->clear();
    }
    AssignUtf16(name, local);
    qname->assign(*local);
    return XML_ERROR_NONE;
  }
  if (!IsQualifiedName(name, colon)) return XML_ERROR_INVALID_TOKEN;
  const Binding* binding = Find(name.substr(0, colon));
  if (binding == nullptr) return XML_ERROR_UNBOUND_PREFIX;
  uri->assign(binding->uri);
  // One conversion for both: the qualified name, and its local part after its only colon.
  AssignUtf16(name, qname);
  local->assign(*qname, qname->rfind(u':') + 1);
  return XML_ERROR_NONE;
}

}  // namespace quorvel::sax
