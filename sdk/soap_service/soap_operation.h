// soap_operation.h: the table a SOAP 1.1 service is made of: its operations, each with its
// name, SOAP action, typed parameters, typed result and the function that computes it. The
// kit reads calls, answers and describes the service (WSDL) from this table alone.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::soap_service {

// The XML Schema types a parameter or result may have; the order is SoapValue's.
enum class SoapType { Double, Int, String, Boolean };

// A value of one of the SoapTypes: xsd:double, xsd:int, xsd:string (UTF-8), xsd:boolean.
using SoapValue = std::variant<double, int32_t, std::string, bool>;

constexpr SoapType TypeOf(const SoapValue& value) { return static_cast<SoapType>(value.index()); }
// "double", "int", "string", "boolean": the local name of the type in the XML Schema namespace.
std::string_view XsdName(SoapType type);

struct SoapParameter {
  std::string name;  // element name of the part, unqualified as rpc/encoded writes it
  SoapType type;
};

// The arguments of one call, in the order of the operation's parameters and of their types.
class SoapArguments {
 public:
  explicit SoapArguments(const std::vector<SoapValue>& values) : values_(values) {}
  double Double(size_t index) const { return std::get<double>(values_.at(index)); }
  int32_t Int(size_t index) const { return std::get<int32_t>(values_.at(index)); }
  const std::string& String(size_t index) const { return std::get<std::string>(values_.at(index)); }
  bool Boolean(size_t index) const { return std::get<bool>(values_.at(index)); }
  size_t size() const { return values_.size(); }

 private:
  const std::vector<SoapValue>& values_;
};

// Thrown by an operation's function to answer with a fault: `code` "Client" when the
// arguments are at fault (out of the operation's domain), "Server" when the service is.
class SoapFaultError : public std::runtime_error {
 public:
  SoapFaultError(std::string code, const std::string& text) : std::runtime_error(text), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct SoapOperation {
  std::string name;                  // element name of the call; the response is name + "Response"
  std::vector<SoapParameter> parameters;
  SoapParameter result;              // {"return", SoapType::Double} for instance
  // Runs on the request's pool thread, possibly on several threads at once; may throw
  // SoapFaultError (any other exception is answered with a Server fault).
  std::function<SoapValue(const SoapArguments&)> function;
  std::string soapAction = {};       // in the WSDL; empty: "#" + name
  std::string SoapAction() const { return soapAction.empty() ? "#" + name : soapAction; }
};

struct SoapService {
  std::string name;             // WSDL service name; its port type, binding and port are name + "Soap"
  std::string targetNamespace;  // of the operation elements and of the WSDL
  std::vector<SoapOperation> operations;
  std::string handlerName = "Default";  // the Handler= value that reaches the service
  std::string guidePage = {};  // HTML answered to a GET without "wsdl"; empty: one listing the operations

  // The operation whose element is {ns}local, or null.
  const SoapOperation* Find(std::u16string_view ns, std::u16string_view local) const;
};

// True when the UTF-8 `name` and the UTF-16 `wide` are the same ASCII name.
bool SameName(std::string_view name, std::u16string_view wide);

// The text of `value` as element content of its type; false when a string is not UTF-8 or
// holds a character XML 1.0 cannot carry.
bool FormatSoapValue(const SoapValue& value, std::string* text);

}  // namespace quorvel::soap_service
