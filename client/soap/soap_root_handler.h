// soap_root_handler.h: CSoapRootHandler, the SOAP engine. Driven by description maps, it
// writes a call's request envelope and, as the SAX reader's content handler, checks the
// response envelope and stores the response values into the call's parameter record.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/soap/memory_manager.h"
#include "client/soap/sax_content_handler_impl.h"
#include "client/soap/sax_string_builder.h"
#include "client/soap/skip_handler.h"
#include "client/soap/soap_description.h"
#include "client/soap/soap_generators.h"
#include "client/soap/write_stream.h"
#include "platform/com/stream.h"

namespace quorvel {

// One open element the parser tracks.
struct ParseFrame {
  void* Data = nullptr;  // the record or value this frame fills
  uint32_t Flags = 0;    // the entry's flags plus the frame bits
  int Index = 0;         // first frame: the operation index; pointer array: its slots
  int Expected = 0;
  int Seen = 0;
  const SoapDescriptionMap* Map = nullptr;
  const SoapDescriptionEntry* Entry = nullptr;
  std::vector<bool> SeenEntries;
  int Depth = 0;
};

enum EnvelopeState : int32_t {
  StateStart = 0,
  StateEnvelope = 1,
  StateHeader = 2,
  StateBody = 3,
  StateOperation = 4,
  StateHeaderDone = 7,
};

class CSoapRootHandler : public ISAXContentHandlerImpl {
 public:
  CSoapRootHandler();
  ~CSoapRootHandler() override;
  CSoapRootHandler(const CSoapRootHandler&) = delete;
  CSoapRootHandler& operator=(const CSoapRootHandler&) = delete;

  HRESULT STDMETHODCALLTYPE startDocument() override;
  HRESULT STDMETHODCALLTYPE startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                         const WCHAR* pwchLocalName, int cchLocalName, const WCHAR* pwchQName,
                                         int cchQName, ISAXAttributes* pAttributes) override;
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                       const WCHAR* pwchLocalName, int cchLocalName, const WCHAR* pwchQName,
                                       int cchQName) override;
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* pwchChars, int cchChars) override;

  // What the service proxy knows about its service.
  virtual const SoapDescriptionMap* const* GetOperationMaps() = 0;  // null-terminated
  virtual const SoapDescriptionMap* const* GetOperationHeaderMaps() = 0;
  virtual const WCHAR* GetServiceNamespace() = 0;
  virtual const WCHAR* GetServiceName() = 0;
  virtual const char* GetServiceNamespaceNarrow() = 0;
  virtual HRESULT InvokeOperation(int operationIndex) = 0;
  virtual void* GetHeaderValueObject() = 0;

  // Client mode only reports; a server would answer with a MustUnderstand fault.
  virtual HRESULT ReportMustUnderstand(int faultCode, const WCHAR* headerNamespace, const WCHAR* headerName);
  virtual HRESULT BeginOperationElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                        const WCHAR* pwchLocalName, int cchLocalName);
  virtual HRESULT ParseResponse(IStream* stream);
  virtual HRESULT WriteRequest(IWriteStream* stream);
  virtual void ReleaseOutValues();
  virtual void ReleaseHeaderValues();

  HRESULT WriteMapContent(CResponseGenerator& generator, const SoapDescriptionMap& map, void* record,
                          IWriteStream* stream, bool asBody);

  // Sets up a call of operation `operationIndex` over `parameters`: the first frame holds the
  // operation's header map. E_FAIL without a header map list, E_OUTOFMEMORY when the push fails.
  HRESULT PrepareCall(void* parameters, int operationIndex);
  // Forgets the call: frames, envelope state, references and the parameter record pointer.
  void ResetCall();

  ISAXXMLReader* GetReader() const { return Reader; }
  // Holds a reference on `reader` (null releases the one held).
  void SetReader(ISAXXMLReader* reader);
  void SetClientMode(bool clientMode) { ClientMode = clientMode; }
  void SetMemoryManager(IMemoryManager* memory) { MemoryManager = memory; }

  int FrameCount() const { return static_cast<int>(Frames.size()); }
  int CurrentDepth() const { return Depth; }
  EnvelopeState CurrentEnvelopeState() const { return envelopeState_; }

 private:
  struct PendingReference {
    void* Data;  // where the value goes (an array's parent record)
    const SoapDescriptionEntry* Entry;
    uint32_t Flags;
    const SoapDescriptionMap* Map;
    bool Item;  // the referring element was an array item
  };

  HRESULT PushFrame(ParseFrame frame);
  HRESULT PushEmptyFrame();
  void PopFrame() { Frames.pop_back(); }
  bool IsRpcEncodedMessage() const;
  const SoapDescriptionMap* OperationMap(int index);

  HRESULT StartEnvelopeElement(std::u16string_view nameSpace, std::u16string_view local);
  HRESULT DispatchChild(ISAXAttributes* attributes, const WCHAR* nameSpace, int cchNamespace, const WCHAR* local,
                        int cchLocal);
  HRESULT MatchEntry(size_t top, std::u16string_view local, ISAXAttributes* attributes,
                     const SoapDescriptionEntry** entry, bool* resolved);
  HRESULT StartValue(const SoapDescriptionEntry& entry, void* location, uint32_t flags);
  HRESULT StartArray(void* parentData, const SoapDescriptionMap* parentMap, const SoapDescriptionEntry& entry,
                     ISAXAttributes* attributes, bool allowReference);
  void* NextItemSlot(ParseFrame& frame);
  // A slot for the next item of an array frame: more than declared fails; a full block doubles.
  HRESULT MakeRoomForItem(ParseFrame& frame);
  // Takes or resizes the frame's item block to `capacity` slots, the new ones zeroed.
  HRESULT ResizeItems(ParseFrame& frame, int64_t capacity);
  // Pending references into an item block that moved follow it.
  void MoveReferences(uintptr_t oldBegin, size_t oldBytes, BYTE* newBegin);
  HRESULT RecordReference(const SoapDescriptionEntry& entry, void* location, void* parentData,
                          const SoapDescriptionMap* parentMap, bool item, ISAXAttributes* attributes,
                          bool* referred);
  HRESULT ResolveReference(const std::u16string& key, ISAXAttributes* attributes);
  HRESULT SkipUnknownHeader(ISAXAttributes* attributes, const WCHAR* nameSpace, int cchNamespace,
                            const WCHAR* local, int cchLocal);
  HRESULT FinishValue(ParseFrame& frame);
  bool CheckComplete(const ParseFrame& frame) const;
  bool RequiredEntriesSeen(const ParseFrame& frame, bool structuresRequired) const;
  void FreeMapValues(const SoapDescriptionMap& map, void* record, bool topLevel);
  void FreeValue(const SoapDescriptionEntry& entry, void* value);

  HRESULT WriteEntry(CResponseGenerator& generator, const SoapDescriptionMap& map,
                     const SoapDescriptionEntry& entry, BYTE* record, IWriteStream* stream);
  HRESULT WriteArray(CResponseGenerator& generator, const SoapDescriptionMap& map,
                     const SoapDescriptionEntry& entry, BYTE* field, int64_t count, IWriteStream* stream);
  HRESULT WriteSingle(CResponseGenerator& generator, const SoapDescriptionEntry& entry, void* field,
                      IWriteStream* stream);

 protected:
  std::vector<ParseFrame> Frames;
  ISAXXMLReader* Reader = nullptr;  // owned reference
  CSAXStringBuilder TextCollector;
  CSkipHandler Skipper;
  IMemoryManager* MemoryManager;
  bool ClientMode = false;
  void* Parameters = nullptr;
  bool InValue = false;
  bool AwaitingText = false;
  int Depth = 0;

 private:
  EnvelopeState envelopeState_ = StateStart;
  std::unordered_map<std::u16string, PendingReference> References;
  std::u16string valueText_;  // character data of the open value element, joined
  uint64_t responseBytes_ = UINT32_MAX;  // the length of the response being read, or its largest
};

}  // namespace quorvel
