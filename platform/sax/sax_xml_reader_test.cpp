// sax_xml_reader_test.cpp: the reader made through the class registry, over real expat.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/testing/test_read_stream.h"

namespace quorvel::sax {
namespace {

using testing::TestReadStream;

std::string Narrow(const WCHAR* text, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    if (text[i] < 0x80) {
      out += static_cast<char>(text[i]);
    } else {
      char buffer[12];
      snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(text[i]));
      out += buffer;
    }
  }
  return out;
}

// Records every call as one line; `onStart` may act inside startElement and choose its result.
class RecordingHandler : public com::ComInterfaces<ISAXContentHandler> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE putDocumentLocator(ISAXLocator* l) override {
    locator = l;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE startDocument() override { return Log("startDocument"); }
  HRESULT STDMETHODCALLTYPE endDocument() override { return Log("endDocument"); }
  HRESULT STDMETHODCALLTYPE startPrefixMapping(const WCHAR* p, int cp, const WCHAR* u, int cu) override {
    return Log("prefix " + Narrow(p, cp) + "=" + Narrow(u, cu));
  }
  HRESULT STDMETHODCALLTYPE endPrefixMapping(const WCHAR* p, int cp) override {
    return Log("endPrefix " + Narrow(p, cp));
  }
  HRESULT STDMETHODCALLTYPE startElement(const WCHAR* u, int cu, const WCHAR* l, int cl, const WCHAR* q, int cq,
                                         ISAXAttributes* attributes) override {
    std::string line = "start {" + Narrow(u, cu) + "}" + Narrow(l, cl) + " " + Narrow(q, cq);
    int count = 0;
    attributes->getLength(&count);
    for (int i = 0; i < count; ++i) {
      const WCHAR *au, *al, *aq, *av;
      int cau, cal, caq, cav;
      attributes->getName(i, &au, &cau, &al, &cal, &aq, &caq);
      attributes->getValue(i, &av, &cav);
      line += " [{" + Narrow(au, cau) + "}" + Narrow(al, cal) + " " + Narrow(aq, caq) + "=" + Narrow(av, cav) + "]";
    }
    Log(line);
    return onStart ? onStart(Narrow(l, cl), attributes) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR* u, int cu, const WCHAR* l, int cl, const WCHAR* q,
                                       int cq) override {
    return Log("end {" + Narrow(u, cu) + "}" + Narrow(l, cl) + " " + Narrow(q, cq));
  }
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* t, int c) override {
    ++characterCalls;
    text.append(t, static_cast<size_t>(c));
    return Log("text " + Narrow(t, c));
  }
  HRESULT STDMETHODCALLTYPE ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE processingInstruction(const WCHAR* t, int ct, const WCHAR* d, int cd) override {
    return Log("pi " + Narrow(t, ct) + " " + Narrow(d, cd));
  }
  HRESULT STDMETHODCALLTYPE skippedEntity(const WCHAR*, int) override { return S_OK; }

  HRESULT Log(const std::string& line) {
    events.push_back(line);
    return S_OK;
  }

  std::vector<std::string> events;
  std::u16string text;
  int characterCalls = 0;
  ULONG refs = 0;
  ISAXLocator* locator = nullptr;  // not held: valid during the parse
  std::function<HRESULT(const std::string&, ISAXAttributes*)> onStart;
};

class SaxReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(reader.Receive())),
              S_OK);
  }
  void TearDown() override {
    reader.Reset();
    CoUninitialize();
  }

  HRESULT Parse(const std::string& document, ISAXContentHandler* handler, ULONG chunk = 4096) {
    reader->putContentHandler(handler);
    TestReadStream stream(document, chunk);
    com::Variant input(&stream);
    const HRESULT hr = reader->parse(input);
    VariantClear(&input);
    reader->putContentHandler(nullptr);
    EXPECT_EQ(stream.References(), 0u);
    return hr;
  }

  com::ComPtr<ISAXXMLReader> reader;
};

TEST_F(SaxReader, ResolvesNamespacesAndReportsPrefixesBeforeTheirElement) {
  RecordingHandler h;
  ASSERT_EQ(Parse("<s:a xmlns:s='urn:s' xmlns='urn:d'><b/><s:c/><e xmlns=''/></s:a>", &h), S_OK);
  const std::vector<std::string> expected = {
      "startDocument", "prefix s=urn:s", "prefix =urn:d", "start {urn:s}a s:a",
      "start {urn:d}b b", "end {urn:d}b b", "start {urn:s}c s:c", "end {urn:s}c s:c",
      "prefix =", "start {}e e", "end {}e e", "endPrefix ",
      "end {urn:s}a s:a", "endPrefix ", "endPrefix s", "endDocument"};
  EXPECT_EQ(h.events, expected);
  EXPECT_EQ(h.refs, 0u);
}

// The locator and the attributes are parts of the reader: each answers IUnknown and its own
// id with itself, and the reference it gives is one on the reader.
TEST_F(SaxReader, TheReaderItsLocatorAndItsAttributesAnswerTheirOwnIds) {
  const auto readerCount = [this] {
    const ULONG count = reader->AddRef();
    reader->Release();
    return count - 1;
  };
  struct Row {
    std::string name;
    IUnknown* object;
    IID own;
  };
  std::vector<std::string> problems;
  const auto check = [&](const Row& row) {
    const IID others[] = {com::IidOf<ISAXXMLReader>(), com::IidOf<ISAXLocator>(), com::IidOf<ISAXAttributes>()};
    for (const IID& iid : others) {
      void* out = reinterpret_cast<void*>(1);
      const ULONG before = readerCount();
      const HRESULT hr = row.object->QueryInterface(iid, &out);
      const bool own = iid == row.own;
      if (hr != (own ? S_OK : E_NOINTERFACE) || out != (own ? row.object : nullptr)) {
        problems.push_back(row.name + " answers " + com::FormatGuid(iid) + " wrongly");
      }
      if (readerCount() != before + (own ? 1 : 0)) problems.push_back(row.name + " counts elsewhere");
      if (own) row.object->Release();
    }
    void* out = nullptr;
    if (row.object->QueryInterface(com::IidOf<IUnknown>(), &out) != S_OK || out != row.object) {
      problems.push_back(row.name + " answers IUnknown wrongly");
    }
    if (out != nullptr) row.object->Release();
  };
  check({"reader", reader.Get(), com::IidOf<ISAXXMLReader>()});
  RecordingHandler h;
  h.onStart = [&](const std::string&, ISAXAttributes* attributes) {
    check({"attributes", attributes, com::IidOf<ISAXAttributes>()});
    if (h.locator != nullptr) check({"locator", h.locator, com::IidOf<ISAXLocator>()});
    return S_OK;
  };
  ASSERT_EQ(Parse("<a x='1'/>", &h), S_OK);
  EXPECT_NE(h.locator, nullptr);
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(readerCount(), 1u);
}

TEST_F(SaxReader, LooksUpAttributesByIndexNamespaceAndQualifiedName) {
  RecordingHandler h;
  std::vector<std::string> found;
  h.onStart = [&found](const std::string& name, ISAXAttributes* a) {
    if (name != "a") return S_OK;
    const WCHAR* v;
    int c;
    if (a->getValueFromName(u"urn:x", 5, u"id", 2, &v, &c) == S_OK) found.push_back("ns:" + Narrow(v, c));
    if (a->getValueFromQName(u"id", 2, &v, &c) == S_OK) found.push_back("q:" + Narrow(v, c));
    if (a->getValueFromQName(u"x:id", 4, &v, &c) == S_OK) found.push_back("qx:" + Narrow(v, c));
    if (a->getValueFromName(u"", 0, u"id", 2, &v, &c) == S_OK) found.push_back("none:" + Narrow(v, c));
    int index = -1;
    if (a->getIndexFromQName(u"missing", 7, &index) != S_OK) found.push_back("missing");
    if (a->getValue(5, &v, &c) == E_INVALIDARG) found.push_back("index out of range");
    return S_OK;
  };
  ASSERT_EQ(Parse("<a xmlns:x='urn:x' id='plain' x:id='&lt;ns&gt;'/>", &h), S_OK);
  EXPECT_EQ(h.events[2], "start {}a a [{}id id=plain] [{urn:x}id x:id=<ns>]");
  const std::vector<std::string> expected = {"ns:<ns>", "q:plain", "qx:<ns>", "none:plain", "missing",
                                             "index out of range"};
  EXPECT_EQ(found, expected);
}

TEST_F(SaxReader, DeliversUtf16TextWithLengthsAcrossSplitCallbacks) {
  for (ULONG chunk : {1u, 3u, 4096u}) {
    RecordingHandler h;
    ASSERT_EQ(Parse("<a t='\xC3\xA9'>x\xC3\xA9\xF0\x9F\x98\x80&amp;&#x41;\ny</a>", &h, chunk), S_OK) << chunk;
    EXPECT_EQ(h.text, u"x\u00E9\U0001F600&A\ny") << chunk;
    EXPECT_GT(h.characterCalls, 1) << chunk;
    EXPECT_EQ(h.events[1], "start {}a a [{}t t=\\u00E9]");
  }
}

TEST_F(SaxReader, PullsTheStreamUntilReadGivesNothing) {
  RecordingHandler h;
  reader->putContentHandler(&h);
  TestReadStream stream("<a>" + std::string(50000, 'x') + "</a>", 777);
  com::Variant input(&stream);
  ASSERT_EQ(reader->parse(input), S_OK);
  EXPECT_TRUE(stream.AtEnd());
  EXPECT_EQ(h.text.size(), 50000u);
  EXPECT_GE(stream.Reads(), 50007 / 777 + 1);
  reader->putContentHandler(nullptr);
}

// An object that is only a sequential stream still feeds the reader.
class SequentialOnly final : public com::UncountedComObject<ISequentialStream> {
 public:
  explicit SequentialOnly(std::string bytes) : inner_(std::move(bytes), 5) {}
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override { return inner_.Read(pv, cb, pcbRead); }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

 private:
  TestReadStream inner_;
};

TEST_F(SaxReader, ParsesSequentialStreamsAndTexts) {
  RecordingHandler h;
  reader->putContentHandler(&h);
  SequentialOnly sequential("<a>seq</a>");
  com::Variant input(&sequential);
  EXPECT_EQ(reader->parse(input), S_OK);
  EXPECT_EQ(h.text, u"seq");

  h.text.clear();
  com::Variant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"<?xml version='1.0' encoding='utf-8'?><a>w\u00E9</a>");
  EXPECT_EQ(reader->parse(text), S_OK);
  EXPECT_EQ(h.text, u"w\u00E9");

  com::Variant empty;
  EXPECT_EQ(reader->parse(empty), E_INVALIDARG);
  reader->putContentHandler(nullptr);
}

TEST_F(SaxReader, AHandlerReplacedInsideACallbackGetsTheFollowingCalls) {
  RecordingHandler first, second;
  first.onStart = [this, &second](const std::string& name, ISAXAttributes*) {
    return name == "switch" ? reader->putContentHandler(&second) : S_OK;
  };
  ASSERT_EQ(Parse("<a><switch>t</switch><b/></a>", &first), S_OK);
  EXPECT_EQ(first.events.back(), "start {}switch switch");
  const std::vector<std::string> expected = {"text t", "end {}switch switch", "start {}b b", "end {}b b",
                                             "end {}a a", "endDocument"};
  EXPECT_EQ(second.events, expected);
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(second.refs, 0u);
}

TEST_F(SaxReader, TheFirstFailingCallbackStopsTheParse) {
  constexpr HRESULT kStop = static_cast<HRESULT>(0x80041234u);
  RecordingHandler h;
  h.onStart = [](const std::string& name, ISAXAttributes*) { return name == "stop" ? kStop : S_OK; };
  EXPECT_EQ(Parse("<a><stop>text</stop><after/></a>", &h), kStop);
  EXPECT_EQ(h.events.back(), "start {}stop stop");
}

TEST_F(SaxReader, RefusesDocumentTypeDeclarations) {
  const char* documents[] = {
      "<!DOCTYPE a [<!ENTITY x 'boom'>]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>",
      "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY l0 'x'><!ENTITY l1 '&l0;&l0;'>]><a>&l1;</a>",
  };
  for (const char* document : documents) {
    RecordingHandler h;
    EXPECT_EQ(Parse(document, &h), SAX_E_DOCTYPE_REFUSED) << document;
    for (const auto& event : h.events) EXPECT_EQ(event.rfind("start {", 0), std::string::npos) << event;
  }
}

TEST_F(SaxReader, MalformedDocumentsFailTheParse) {
  const std::string documents[] = {
      "", "   ", "<a>", "<a></b>", "<a x='1' x='2'/>", "<p:a/>", "<a>&undefined;</a>", "<a/><b/>",
      std::string("<a>\xFF\xFE</a>"), std::string("\0\0\0", 3), "<a><![CDATA[x</a>", "text only",
  };
  for (const auto& document : documents) {
    for (ULONG chunk : {1u, 4096u}) {
      RecordingHandler h;
      EXPECT_EQ(Parse(document, &h, chunk), SAX_E_MALFORMED_DOCUMENT) << document;
    }
  }
}

class FailingStream final : public ISequentialStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = riid == com::IidOf<ISequentialStream>() ? static_cast<ISequentialStream*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return STG_E_READFAULT;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

TEST_F(SaxReader, AFailingReadFailsTheParseWithItsResult) {
  FailingStream stream;
  com::Variant input(&stream);
  EXPECT_EQ(reader->parse(input), STG_E_READFAULT);
}

TEST_F(SaxReader, ParsesAgainAfterAFailure) {
  RecordingHandler h;
  EXPECT_EQ(Parse("<a>", &h), SAX_E_MALFORMED_DOCUMENT);
  RecordingHandler again;
  EXPECT_EQ(Parse("<a>ok</a>", &again), S_OK);
  EXPECT_EQ(again.text, u"ok");
}

class RecordingErrors final : public ISAXErrorHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT hr) override {
    ++fatal;
    code = hr;
    this->message = message;
    locator->getLineNumber(&line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  ULONG refs = 0;
  int fatal = 0;
  int line = 0;
  HRESULT code = S_OK;
  std::u16string message;
};

TEST_F(SaxReader, TellsTheErrorHandlerWhereTheDocumentBroke) {
  RecordingErrors errors;
  reader->putErrorHandler(&errors);
  RecordingHandler h;
  EXPECT_EQ(Parse("<a>\n<b>\n</a>", &h), SAX_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(errors.fatal, 1);
  EXPECT_EQ(errors.code, SAX_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(errors.line, 3);
  EXPECT_FALSE(errors.message.empty());
  reader->putErrorHandler(nullptr);
  EXPECT_EQ(errors.refs, 0u);
}

TEST_F(SaxReader, AnotherModuleCreatesReadersThroughTheSameRegistry) {
  void* module = dlopen(SAX_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Probe = HRESULT (*)();
  auto probe = reinterpret_cast<Probe>(dlsym(module, "ProbeCreateReader"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), S_OK);
  dlclose(module);
}

}  // namespace
}  // namespace quorvel::sax
