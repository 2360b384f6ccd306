// soap_generators.h: the body generators of the request writer, one per message style
// (rpc/encoded, wrapped document, bare document), and the small write helpers they share.
#pragma once
#include <string_view>

#include "client/soap/soap_description.h"
#include "client/soap/write_stream.h"

namespace quorvel {

// Appends `text` as bytes.
inline HRESULT Put(IWriteStream* stream, std::string_view text) {
  return stream->AppendBytes(text.data(), static_cast<int>(text.size()), nullptr);
}

// Appends ` name="value"`; attribute values are written as they are.
HRESULT PutAttribute(IWriteStream* stream, std::string_view name, std::string_view value);

// The element name of an entry: "return" for a named return value, else its own name.
std::string_view EntryElementName(const SoapDescriptionEntry& entry);

// Whether an entry's element carries the "snp:" prefix (start and end tag alike).
bool UsesSnpPrefix(const SoapDescriptionMap& map, const SoapDescriptionEntry& entry);

class CResponseGenerator {
 public:
  virtual HRESULT WriteBodyStart(IWriteStream* stream) = 0;
  virtual HRESULT WriteMapStart(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) = 0;
  virtual HRESULT WriteMapEnd(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) = 0;
  // The entry's start tag, left open for attributes.
  virtual HRESULT WriteEntryStart(IWriteStream* stream, const SoapDescriptionMap& map,
                                  const SoapDescriptionEntry& entry);
  virtual ~CResponseGenerator() = default;
};

class CRpcEncodedGenerator final : public CResponseGenerator {
 public:
  HRESULT WriteBodyStart(IWriteStream* stream) override;
  HRESULT WriteMapStart(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) override;
  HRESULT WriteMapEnd(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) override;
};

class CDocLiteralGenerator : public CResponseGenerator {
 public:
  HRESULT WriteBodyStart(IWriteStream* stream) override;
  HRESULT WriteMapStart(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) override;
  HRESULT WriteMapEnd(IWriteStream* stream, const SoapDescriptionMap& map, bool clientMode) override;
};

// Document style with the parameters wrapped in the operation element.
class CPIDGenerator final : public CDocLiteralGenerator {};

// Document style with bare parameters: each one declares the map's namespace itself.
class CPADGenerator final : public CDocLiteralGenerator {
 public:
  HRESULT WriteEntryStart(IWriteStream* stream, const SoapDescriptionMap& map,
                          const SoapDescriptionEntry& entry) override;
};

}  // namespace quorvel
