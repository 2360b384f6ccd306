// soap_socket_client.h: CSoapSocketClientT, the transport of one SOAP call over HTTP/1.1:
// the endpoint, the request stream the writer fills, the HTTP client that posts it, the
// response stream the reader pulls from, the last fault, and the client status that tells
// which step of a call failed.
#pragma once
#include <cstdint>
#include <string>

#include "client/http/http_client.h"
#include "client/http/parsed_url.h"
#include "client/soap/fault_record.h"
#include "client/soap/read_stream_on_socket.h"
#include "client/soap/write_stream_on_cstring.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"

namespace quorvel {

enum SoapClientStatus : int32_t {
  SoapClientOk = 0,
  SoapClientInitFailed = 1,
  SoapClientCallSetupFailed = 2,
  SoapClientBuildFailed = 3,
  SoapClientConnectFailed = 4,  // reserved, never set
  SoapClientSendFailed = 5,
  SoapClientHttpError = 6,
  SoapClientFaultReceived = 7,
  SoapClientFaultUnreadable = 8,
  SoapClientNoResponseBody = 9,
  SoapClientResponseUnreadable = 10,
};

// The time-out of an exchange when the transport's RequestTimeoutMs is 0.
inline constexpr DWORD kDefaultSoapTimeoutMs = 10000;

// The platform SAX2 reader, created in-process. E_POINTER for a null out pointer; on
// failure *reader is null and the creation's HRESULT is returned.
HRESULT CreateSaxReader(ISAXXMLReader** reader);

// Reads a SOAP fault from `stream` into `fault` (cleared first) with `reader`, or with a
// reader of its own when `reader` is null. The result is the parse's HRESULT.
HRESULT ParseFaultFromStream(IStream* stream, CFaultRecord* fault, ISAXXMLReader* reader);

template <class TSocket>
class CSoapSocketClientT {
 public:
  // A text that does not parse as a URL leaves the endpoint empty; every call then fails
  // with SoapClientSendFailed.
  explicit CSoapSocketClientT(const char16_t* endpointUrl);
  virtual ~CSoapSocketClientT() { ResetForNextCall(); }
  CSoapSocketClientT(const CSoapSocketClientT&) = delete;
  CSoapSocketClientT& operator=(const CSoapSocketClientT&) = delete;

  // The reader a fault is read with; the service proxy hands out the one it holds.
  virtual HRESULT CreateXmlReader(ISAXXMLReader** reader) { return CreateSaxReader(reader); }

  // Posts the request stream's text with the given "SOAPAction: ..." line (CR LF included).
  // S_OK when a response body can be read (or the server accepted with 202), else E_FAIL
  // with the cause in the client status.
  HRESULT PostSoapRequest(const char16_t* soapActionLine);

  // Empties the request text, clears the fault record and the status.
  void ResetForNextCall() {
    requestStream_.Clear();
    fault_.Clear();
    status_ = SoapClientOk;
  }

  SoapClientStatus GetTransportStatus() const { return status_; }
  void SetTransportStatus(SoapClientStatus status) { status_ = status; }
  CWriteStreamOnCString* GetRequestStream() { return &requestStream_; }
  IStream* GetResponseStream() { return &responseStream_; }
  const CFaultRecord& GetFault() const { return fault_; }
  const CParsedUrl& GetEndpoint() const { return endpoint_; }
  CHttpClientT<TSocket>& GetHttpClient() { return http_; }

  // Time-out handed to the HTTP client; 0 stands for kDefaultSoapTimeoutMs.
  DWORD RequestTimeoutMs = 0;

 private:
  // The options of the POST that carries `body`, which must outlive the exchange.
  HttpRequestOptions PostOptions(const std::string& body) const;
  // The exchange completed (or failed) with the HTTP client's status code: the call's result.
  HRESULT AcceptResponse();
  HRESULT AcceptFailure();
  // Reads the fault of a 500 response; the reader's HRESULT.
  HRESULT ReadFault();

  CParsedUrl endpoint_;
  CWriteStreamOnCString requestStream_;
  CReadStreamOnSocket responseStream_;
  SoapClientStatus status_ = SoapClientOk;
  CHttpClientT<TSocket> http_;
  CFaultRecord fault_;
};

template <class TSocket>
CSoapSocketClientT<TSocket>::CSoapSocketClientT(const char16_t* endpointUrl) {
  if (endpointUrl == nullptr) return;
  char16_t escaped[CParsedUrl::kUrlBufferLength];
  DWORD length = CParsedUrl::kUrlBufferLength;
  if (!CParsedUrl::EscapeUrlText(endpointUrl, escaped, &length)) return;
  endpoint_.ResetParts();
  endpoint_.Parse(escaped);  // a failed parse leaves the parts reset
}

template <class TSocket>
HRESULT CSoapSocketClientT<TSocket>::PostSoapRequest(const char16_t* soapActionLine) {
  try {
    // Whatever the outcome, nothing of an earlier response may be read after this exchange.
    responseStream_.Detach();

    std::u16string headers = soapActionLine != nullptr ? soapActionLine : u"";
    headers += u"Accept: text/xml\r\n";
    HttpRequestOptions options = PostOptions(requestStream_.Text());
    options.AdditionalHeaders = headers.c_str();
    const bool exchanged = http_.ExecuteRequest(&endpoint_, &options);
    return exchanged ? AcceptResponse() : AcceptFailure();
  } catch (...) {
    return E_FAIL;  // building the header text ran out of memory; the status stays
  }
}

template <class TSocket>
HttpRequestOptions CSoapSocketClientT<TSocket>::PostOptions(const std::string& body) const {
  HttpRequestOptions options;
  options.Verb = u"POST";
  options.ContentType = u"text/xml; charset=utf-8";
  options.BodyLength = static_cast<DWORD>(body.size());
  options.ModeBits = HttpOptFollowRedirects | HttpOptCheckStatus | HttpOptBodyInBlocks;
  options.TimeoutMs = RequestTimeoutMs != 0 ? RequestTimeoutMs : kDefaultSoapTimeoutMs;
  options.SendBlockBytes = 4096;
  options.ReceiveBlockBytes = 4096;
  options.SendCallbackArg = 0;
  options.ReadCallbackArg = 0;
  options.DefaultPort = endpoint_.GetPort();
  options.BodyBytes = reinterpret_cast<const BYTE*>(body.data());
  return options;
}

template <class TSocket>
HRESULT CSoapSocketClientT<TSocket>::AcceptResponse() {
  const int32_t code = http_.GetStatusCode();
  if (code == 200) {
    if (responseStream_.AttachToResponse(http_)) return S_OK;
    status_ = SoapClientNoResponseBody;
    return E_FAIL;
  }
  if (code == 202) return S_OK;
  status_ = SoapClientHttpError;
  return E_FAIL;
}

template <class TSocket>
HRESULT CSoapSocketClientT<TSocket>::AcceptFailure() {
  if (http_.GetStatusCode() == 500) {
    status_ = SoapClientFaultReceived;
    ReadFault();
    return E_FAIL;
  }
  status_ = SoapClientSendFailed;
  return E_FAIL;
}

template <class TSocket>
HRESULT CSoapSocketClientT<TSocket>::ReadFault() {
  if (!responseStream_.AttachToResponse(http_)) return S_OK;  // no body: nothing to read
  ISAXXMLReader* created = nullptr;
  HRESULT hr = CreateXmlReader(&created);
  if (FAILED(hr)) return hr;
  const com::ComPtr<ISAXXMLReader> reader = com::ComPtr<ISAXXMLReader>::Adopt(created);
  hr = ParseFaultFromStream(&responseStream_, &fault_, reader.Get());
  if (FAILED(hr)) status_ = SoapClientFaultUnreadable;
  return hr;
}

}  // namespace quorvel
