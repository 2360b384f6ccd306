// quorvel_service.h: CQuorvelServiceT, the typed proxy of the remote conversion service: the
// SOAP transport plus the SOAP engine, with the description maps of the service's two
// operations and the call sequence that drives them.
#pragma once
#include <cstddef>

#include "client/app/service_endpoint.h"
#include "client/http/evt_sync_socket.h"
#include "client/soap/soap_description.h"
#include "client/soap/soap_root_handler.h"
#include "client/soap/soap_socket_client.h"
#include "platform/com/com.h"
#include "platform/sax/sax.h"

namespace QuorvelService {

using quorvel::SoapDescriptionEntry;
using quorvel::SoapDescriptionMap;
using quorvel::SoapNameHash;

// The parameter record of both operations: the input, then the result.
struct ConversionParameters {
  // Lies at offset 0, with Result at offset 8 of a 16-byte record. The description entries address
  // both through offsetof, so a reordered record still matches, but a changed type would not: the
  // entries declare doubles.
  double Input;
  double Result;
};

inline constexpr char kNamespace[] = "urn:QuorvelService";
inline constexpr char16_t kWideNamespace[] = u"urn:QuorvelService";
// Excludes the terminating zero: 18 for "urn:QuorvelService".
inline constexpr int32_t kNamespaceLength = sizeof kNamespace - 1;
inline constexpr uint32_t kNamespaceHash = SoapNameHash(kWideNamespace);
inline constexpr uint32_t kRpcEncoded = quorvel::RpcStyle | quorvel::SectionFiveEncoding;  // 0x5000

// The tables below hold their hashes as literals. These checks tie each literal to its name at
// compile time, so a renamed operation or parameter needs its new hash in both places.
static_assert(SoapNameHash(u"ConTempFah2Cel") == 0x3B1DDA8B && SoapNameHash(u"ConTempCel2Fah") == 0x5DCC350B);
static_assert(SoapNameHash(u"dFahrenheit") == 0x8C092922 && SoapNameHash(u"dCelsius") == 0x62B14A1C);
static_assert(SoapNameHash(u"return") == 0x11515F60 && kRpcEncoded == 0x5000);

// Builds the entry of one double parameter. `nameLength` is passed by hand without the terminator,
// 11 for "dFahrenheit". The offset is cast because braces do not allow narrowing a size_t function
// parameter to int32_t.
inline constexpr SoapDescriptionEntry Parameter(uint32_t hash, const char* name, const char16_t* wideName,
                                                int32_t nameLength, uint32_t flags, size_t offset) {
  return SoapDescriptionEntry{hash, name, wideName, nameLength, quorvel::XsdDouble, flags, static_cast<int32_t>(offset),
                              nullptr, nullptr, -1, 0, nullptr, nullptr, 0};
}
// A zero hash marks the end of an entry table; each table must finish with this entry, since the
// maps carry no length for it.
inline constexpr SoapDescriptionEntry kEndOfEntries{0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, -1, 0,
                                                    nullptr, nullptr, 0};

// The request side and the response side share one table and one record; InRequest and InResponse
// tell which message an entry belongs to.
inline constexpr SoapDescriptionEntry kFah2CelEntries[] = {
    Parameter(0x8C092922, "dFahrenheit", u"dFahrenheit", 11, kRpcEncoded | quorvel::InRequest,
              offsetof(ConversionParameters, Input)),
    Parameter(0x11515F60, "return", u"return", 6, kRpcEncoded | quorvel::InResponse,
              offsetof(ConversionParameters, Result)),
    kEndOfEntries,
};
inline constexpr SoapDescriptionEntry kCel2FahEntries[] = {
    Parameter(0x62B14A1C, "dCelsius", u"dCelsius", 8, kRpcEncoded | quorvel::InRequest,
              offsetof(ConversionParameters, Input)),
    Parameter(0x11515F60, "return", u"return", 6, kRpcEncoded | quorvel::InResponse,
              offsetof(ConversionParameters, Result)),
    kEndOfEntries,
};
// The operations define no headers, so the table is just its end marker and the header maps have a
// record size of 0.
inline constexpr SoapDescriptionEntry kNoHeaders[] = {kEndOfEntries};

// Both name lengths are fixed at 14, which fits "ConTempFah2Cel" and "ConTempCel2Fah". An
// operation with a name of another length needs the length as a parameter.
inline constexpr SoapDescriptionMap Map(uint32_t hash, const char* name, const char16_t* wideName, int32_t kind,
                                        const SoapDescriptionEntry* entries, int32_t recordSize, int32_t elementCount) {
  return SoapDescriptionMap{hash,    name,        wideName,     14, 14, kind, entries, recordSize, elementCount, -1,
                            kRpcEncoded, kNamespaceHash, kNamespace, kWideNamespace, kNamespaceLength};
}

inline constexpr int32_t kRecordSize = sizeof(ConversionParameters);
inline constexpr SoapDescriptionMap kFah2CelMap =
    Map(0x3B1DDA8B, "ConTempFah2Cel", u"ConTempFah2Cel", quorvel::MapOperation, kFah2CelEntries, kRecordSize, 1);
inline constexpr SoapDescriptionMap kCel2FahMap =
    Map(0x5DCC350B, "ConTempCel2Fah", u"ConTempCel2Fah", quorvel::MapOperation, kCel2FahEntries, kRecordSize, 1);
inline constexpr SoapDescriptionMap kFah2CelHeaderMap =
    Map(0x3B1DDA8B, "ConTempFah2Cel", u"ConTempFah2Cel", quorvel::MapHeaderSet, kNoHeaders, 0, 0);
inline constexpr SoapDescriptionMap kCel2FahHeaderMap =
    Map(0x5DCC350B, "ConTempCel2Fah", u"ConTempCel2Fah", quorvel::MapHeaderSet, kNoHeaders, 0, 0);

// Indexed by the operation number that Call receives: 0 for Fahrenheit to Celsius, 1 for the
// reverse. The header table must keep the same order, and both end with null.
inline constexpr const SoapDescriptionMap* kOperationMaps[] = {&kFah2CelMap, &kCel2FahMap, nullptr};
inline constexpr const SoapDescriptionMap* kOperationHeaderMaps[] = {&kFah2CelHeaderMap, &kCel2FahHeaderMap, nullptr};

// The SOAPAction lines of operations 0 and 1, CR LF included.
inline constexpr char16_t kFah2CelAction[] = u"SOAPAction: \"#ConTempFah2Cel\"\r\n";
inline constexpr char16_t kCel2FahAction[] = u"SOAPAction: \"#ConTempCel2Fah\"\r\n";
// Each line is 31 characters: 12 up to the space, 17 for the quoted action with its #, and 2 for
// CR LF.
static_assert(sizeof kFah2CelAction / sizeof(char16_t) - 1 == 31 && sizeof kCel2FahAction / sizeof(char16_t) - 1 == 31);

// Joins the transport, TClient, with the engine, which writes requests and receives the response's
// SAX events. Both public operations go through Call, which differs only by operation number,
// input and action line. The proxy registers itself with the reader as its content handler, so it
// must outlive any parse and is driven by one call at a time. The reader is created on the first
// call and kept for later ones.
template <class TClient = quorvel::CSoapSocketClientT<quorvel::ZEvtSyncSocket>>
class CQuorvelServiceT : public TClient, public quorvel::CSoapRootHandler {
 public:
  // Bound to the endpoint of the host setting, in client mode, without a reader yet.
  CQuorvelServiceT() : TClient(ServiceEndpointUrl().c_str()) { SetClientMode(true); }
  ~CQuorvelServiceT() override {
    // The reader points back at this object and can outlive it if someone else holds a reference,
    // so the handler is cleared before the proxy disappears.
    if (ISAXXMLReader* reader = GetReader()) {
      reader->putContentHandler(nullptr);
      SetReader(nullptr);
    }
  }

  // The number selects the map and the last argument the HTTP header, so the two must name the
  // same operation.
  HRESULT ConTempFah2Cel(double dFahrenheit, double* result) { return Call(0, dFahrenheit, result, kFah2CelAction); }
  HRESULT ConTempCel2Fah(double dCelsius, double* result) { return Call(1, dCelsius, result, kCel2FahAction); }

  // A fault is read with the reader the proxy already holds.
  HRESULT CreateXmlReader(ISAXXMLReader** reader) override {
    if (reader == nullptr) return E_INVALIDARG;
    if (ISAXXMLReader* held = GetReader()) {
      // The caller receives a reference of its own and must release it; without this, that release
      // would take away the proxy's.
      held->AddRef();
      *reader = held;
      return S_OK;
    }
    return TClient::CreateXmlReader(reader);
  }

  const SoapDescriptionMap* const* GetOperationMaps() override { return kOperationMaps; }
  const SoapDescriptionMap* const* GetOperationHeaderMaps() override { return kOperationHeaderMaps; }
  const WCHAR* GetServiceNamespace() override { return kWideNamespace; }
  const WCHAR* GetServiceName() override { return nullptr; }
  const char* GetServiceNamespaceNarrow() override { return kNamespace; }
  // A proxy serves no incoming calls.
  HRESULT InvokeOperation(int) override { return E_NOTIMPL; }
  // Header values would be fields of the proxy itself.
  void* GetHeaderValueObject() override { return this; }

 private:
  HRESULT Call(int operation, double value, double* result, const char16_t* actionLine);
  HRESULT InstallReader();
};

using CQuorvelService = CQuorvelServiceT<>;

template <class TClient>
HRESULT CQuorvelServiceT<TClient>::InstallReader() {
  // Creation needs an initialised COM apartment on the calling thread; otherwise the error is
  // returned and nothing has been sent. Later calls reuse the same reader.
  if (Reader == nullptr) {
    const HRESULT hr =
        CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&Reader));
    if (FAILED(hr)) return hr;
  }
  // Done on every call, not just after creation, because the same reader is also handed out
  // through CreateXmlReader. The cast selects the handler interface among the proxy's bases.
  return Reader->putContentHandler(static_cast<ISAXContentHandler*>(this));
}

// Runs the steps in a fixed order: reader, reset, prepare, write, post, parse. The first failure
// skips the rest and supplies the return value, and `*result` is written only when all succeed.
// `this->` is needed for names from TClient, a dependent base; the engine's own names are found
// without it.
template <class TClient>
HRESULT CQuorvelServiceT<TClient>::Call(int operation, double value, double* result, const char16_t* actionLine) {
  if (result == nullptr) return E_POINTER;
  if (const HRESULT hr = InstallReader(); FAILED(hr)) {
    this->SetTransportStatus(quorvel::SoapClientInitFailed);
    return hr;
  }
  // Clears what the previous call left, such as its status and fault, so a proxy can be used again
  // after a failure.
  this->ResetForNextCall();

  ConversionParameters parameters{};
  parameters.Input = value;
  HRESULT hr = PrepareCall(&parameters, operation);
  if (FAILED(hr)) {
    this->SetTransportStatus(quorvel::SoapClientCallSetupFailed);
  } else if (hr = WriteRequest(this->GetRequestStream()); FAILED(hr)) {
    this->SetTransportStatus(quorvel::SoapClientBuildFailed);
  } else if (hr = this->PostSoapRequest(actionLine); SUCCEEDED(hr)) {
    IStream* response = this->GetResponseStream();
    // Clears the out values before parsing, and again below if parsing stops after part of the
    // response was stored.
    ReleaseOutValues();
    hr = ParseResponse(response);
    if (FAILED(hr)) {
      ReleaseOutValues();
      this->SetTransportStatus(quorvel::SoapClientResponseUnreadable);
    } else {
      *result = parameters.Result;
    }
  }
  // Runs on success and failure alike. The engine was given the address of the local record, so
  // its call state is dropped before that record goes out of scope.
  ResetCall();
  parameters = ConversionParameters{};
  return hr;
}

}  // namespace QuorvelService
