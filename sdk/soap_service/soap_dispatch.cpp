// soap_dispatch.cpp
#include "sdk/soap_service/soap_dispatch.h"

#include <optional>

#include "platform/win32/code_page.h"
#include "sdk/soap_service/soap_envelope.h"
#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

constexpr std::u16string_view kBlanks = u" \t\r\n";

std::u16string_view Trimmed(std::u16string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::u16string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// The value of `text` as `type`; none when it is not one. An empty number or boolean is
// refused: a missing value must not become 0 or false.
std::optional<SoapValue> ReadArgument(SoapType type, std::u16string_view text) {
  const std::u16string_view trimmed = Trimmed(text);
  switch (type) {
    case SoapType::Double: {
      double value = 0;
      if (trimmed.empty() || !ParseSoapDoubleRounded(text, &value)) return std::nullopt;
      return value;
    }
    case SoapType::Int: {
      int64_t value = 0;
      uint64_t unused = 0;
      if (trimmed.empty() || !ParseSoapInteger(text, false, &value, &unused)) return std::nullopt;
      if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
      return static_cast<int32_t>(value);
    }
    case SoapType::Boolean: {
      bool value = false;
      if (!ReadSoapBoolean(trimmed.data(), static_cast<int>(trimmed.size()), &value)) return std::nullopt;
      return value;
    }
    case SoapType::String: {
      std::string value;
      if (!platform::Utf16ToUtf8(text, &value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string_view Article(SoapType type) { return type == SoapType::Int ? "an" : "a"; }

SoapAnswer Fault(std::string_view code, const std::string& text) {
  return {true, FaultEnvelope(code, text, true), nullptr};
}

// The index of the operation's parameter named `name`, or the count when there is none.
size_t ParameterIndex(const SoapOperation& operation, std::u16string_view name) {
  size_t index = 0;
  while (index < operation.parameters.size() && !SameName(operation.parameters[index].name, name)) ++index;
  return index;
}

// The call's parameter for the operation's parameter `index`; null when the call has none.
const SoapCallParameter* Given(const SoapOperation& operation, const SoapCall& call, size_t index) {
  for (const SoapCallParameter& parameter : call.parameters) {
    if (SameName(operation.parameters[index].name, parameter.name)) return &parameter;
  }
  return nullptr;
}

// The arguments in the order of the operation's parameters, or the fault that refuses them.
// Calls have a handful of parameters: they are matched by scanning, with nothing allocated.
std::optional<SoapAnswer> ReadArguments(const SoapOperation& operation, const SoapCall& call,
                                        std::vector<SoapValue>* values) {
  const size_t count = operation.parameters.size();
  for (size_t at = 0; at < call.parameters.size(); ++at) {
    const SoapCallParameter& parameter = call.parameters[at];
    const size_t index = ParameterIndex(operation, parameter.name);
    if (index == count) return Fault("Client", "Unknown parameter " + Printable(parameter.name) + ".");
    for (size_t before = 0; before < at; ++before) {
      if (SameName(operation.parameters[index].name, call.parameters[before].name))
        return Fault("Client", "Parameter " + operation.parameters[index].name + " appears more than once.");
    }
  }
  for (size_t index = 0; index < count; ++index) {
    if (!Given(operation, call, index)) return Fault("Client", "Missing parameter " + operation.parameters[index].name + ".");
  }
  values->reserve(count);
  for (size_t index = 0; index < count; ++index) {
    const SoapParameter& parameter = operation.parameters[index];
    std::optional<SoapValue> value = ReadArgument(parameter.type, Given(operation, call, index)->text);
    if (!value)
      return Fault("Client", "Parameter " + parameter.name + " is not " + std::string(Article(parameter.type)) + " " +
                                 std::string(XsdName(parameter.type)) + ".");
    values->push_back(std::move(*value));
  }
  return std::nullopt;
}

}  // namespace

SoapAnswer Dispatch(const SoapService& service, const SoapCall& call) {
  const SoapOperation* operation = service.Find(call.operationNamespace, call.operation);
  if (!operation)
    return Fault("Client", "Unknown operation " + Printable(call.operation) + " in namespace " +
                               Printable(call.operationNamespace) + ".");
  std::vector<SoapValue> values;
  if (std::optional<SoapAnswer> refused = ReadArguments(*operation, call, &values)) return std::move(*refused);

  SoapValue result;
  try {
    result = operation->function(SoapArguments(values));
  } catch (const SoapFaultError& error) {
    return Fault(error.code() == "Client" ? "Client" : "Server", error.what());
  }
  std::string text;
  if (TypeOf(result) != operation->result.type || !FormatSoapValue(result, &text))
    return Fault("Server", "The operation " + operation->name + " gave a result it cannot send.");
  // Typed like the call: node soap reads a typed result as an object, not as the WSDL's number,
  // while a caller without a WSDL (PHP's SoapClient) needs the type to read a double.
  const std::string_view type = call.typedValues ? XsdName(operation->result.type) : std::string_view();
  return {false, ResponseEnvelope(service.targetNamespace, operation->name, operation->result.name, type, text),
          operation};
}

}  // namespace quorvel::soap_service
