// sax_xml_reader_test.cpp: the reader made through the class registry, over real expat.
#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/testing/test_read_stream.h"
#include "platform/win32/code_page.h"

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


// The events expat's own namespace processing gives for a document, in the recording
// handler's words: the reference the reader's resolution of names is held to.
class ExpatNamespaceEvents {
 public:
  // The events, ending in "endDocument" when the document is well-formed, or in "malformed".
  static std::vector<std::string> Of(const std::string& document) {
    ExpatNamespaceEvents events;
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetReturnNSTriplet(parser, 1);
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    XML_SetNamespaceDeclHandler(parser, OnPrefix, OnEndPrefix);
    XML_SetProcessingInstructionHandler(parser, OnPi);
    events.lines_.push_back("startDocument");
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    events.lines_.push_back(ok ? "endDocument" : "malformed");
    return events.lines_;
  }

 private:
  static std::string Wide(const char* utf8) {
    std::u16string wide;
    EXPECT_TRUE(platform::Utf8ToUtf16(utf8 ? utf8 : "", &wide));
    return Narrow(wide.data(), static_cast<int>(wide.size()));
  }
  // "uri\x01local\x01prefix" as "{uri}local qname".
  static std::string Name(const char* name) {
    const std::string whole(name);
    const size_t first = whole.find('\x01');
    if (first == std::string::npos) return "{}" + Wide(name) + " " + Wide(name);
    const size_t second = whole.find('\x01', first + 1);
    const std::string local = whole.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string qname = second == std::string::npos ? local : whole.substr(second + 1) + ":" + local;
    return "{" + Wide(whole.substr(0, first).c_str()) + "}" + Wide(local.c_str()) + " " + Wide(qname.c_str());
  }
  static ExpatNamespaceEvents* Self(void* data) { return static_cast<ExpatNamespaceEvents*>(data); }
  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    std::string line = "start " + Name(name);
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) line += " [" + Name(a[0]) + "=" + Wide(a[1]) + "]";
    Self(data)->lines_.push_back(line);
  }
  static void XMLCALL OnEnd(void* data, const XML_Char* name) { Self(data)->lines_.push_back("end " + Name(name)); }
  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Self(data)->lines_.push_back("text " + Wide(std::string(text, static_cast<size_t>(length)).c_str()));
  }
  static void XMLCALL OnPrefix(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Self(data)->lines_.push_back("prefix " + Wide(prefix) + "=" + Wide(uri));
  }
  static void XMLCALL OnEndPrefix(void* data, const XML_Char* prefix) {
    Self(data)->lines_.push_back("endPrefix " + Wide(prefix));
  }
  static void XMLCALL OnPi(void* data, const XML_Char* target, const XML_Char* pi) {
    Self(data)->lines_.push_back("pi " + Wide(target) + " " + Wide(pi));
  }

  std::vector<std::string> lines_;
};

// Consecutive texts as one: where character data is cut is not part of what is compared.
std::vector<std::string> JoinTexts(std::vector<std::string> lines) {
  std::vector<std::string> joined;
  for (std::string& line : lines) {
    if (line.rfind("text ", 0) == 0 && !joined.empty() && joined.back().rfind("text ", 0) == 0) {
      joined.back() += line.substr(5);
    } else {
      joined.push_back(std::move(line));
    }
  }
  return joined;
}

class SaxReaderNamespaces : public SaxReader {
 protected:
  // The reader's events and expat's agree, well-formed or not (up to the failure, where the
  // two may stop a step apart).
  void ExpectAsExpat(const std::string& document) {
    RecordingHandler h;
    const HRESULT hr = Parse(document, &h);
    std::vector<std::string> mine = JoinTexts(h.events);
    std::vector<std::string> expat = JoinTexts(ExpatNamespaceEvents::Of(document));
    const bool expatOk = expat.back() == "endDocument";
    ASSERT_EQ(hr == S_OK, expatOk) << document;
    if (hr == S_OK) {
      EXPECT_EQ(mine, expat) << document;
      return;
    }
    EXPECT_EQ(hr, SAX_E_MALFORMED_DOCUMENT) << document;
    expat.pop_back();
    for (size_t i = 0; i + 1 < std::min(mine.size(), expat.size()); ++i) ASSERT_EQ(mine[i], expat[i]) << document;
  }
};

TEST_F(SaxReaderNamespaces, ResolvesAndRefusesNamesAsExpatDoes) {
  const char* const documents[] = {
      "<a/>", "<p:a xmlns:p='urn:p'/>", "<p:a/>", "<a xmlns='urn:d'><b xmlns=''><c/></b><d/></a>",
      "<a xmlns:p='urn:p' p:x='1' x='2'/>", "<a p:x='1' xmlns:p='urn:p'/>",
      "<a xmlns:p='urn:u' xmlns:q='urn:u' p:x='1' q:x='2'/>", "<a xmlns:p='urn:u' p:x='1' x='2'/>",
      "<a xmlns:p=''/>", "<a xmlns=''/>", "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns:xml='urn:other'/>", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='http://www.w3.org/XML/1998/namespace'/>", "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
      "<a xmlns='http://www.w3.org/2000/xmlns/'/>", "<a xmlns:xmlns='urn:x'/>", "<xml:a xml:lang='en'/>",
      "<xmlns:a/>", "<a xmlns:='urn:x'/>", "<a:b:c xmlns:a='urn:a'/>", "<a x:y:z='1' xmlns:x='urn:x'/>",
      "<:a/>", "<a: xmlns:a='urn:a'/>", "<p:1 xmlns:p='urn:p'/>", "<p:-a xmlns:p='urn:p'/>",
      "<p:_a xmlns:p='urn:p'/>", "<a :x='1'/>", "<a xmlnsx='1' xmlns.y='2'/>", "<a p:xmlns='1' xmlns:p='urn:p'/>",
      "<a><?pi data?><?p:i data?></a>", "<a xmlns:p='urn:p'><p:b><p:c xmlns:p='urn:q'/></p:b></a>",
      "<a xmlns:p='urn:p'><b/></a><p:c/>", "<a xmlns:\xC3\xA9='urn:\xC3\xA9'><\xC3\xA9:b/></a>",
      "<p:a xmlns:p='urn:p'>text<![CDATA[<x>]]>&amp;</p:a>", "<a xmlns:p='urn:p'></p:a>",
      "<a xmlns:p='urn:p' xmlns:p='urn:q'/>", "<a xmlns='urn:1' xmlns:a='urn:1' x='1' a:x='2'/>",
  };
  for (const char* document : documents) ExpectAsExpat(document);
}

TEST_F(SaxReaderNamespaces, RandomDocumentsGiveExpatsEvents) {
  const char* const prefixes[] = {"", "a:", "b:", "xml:", "xmlns:", "a:b:", ":"};
  const char* const declarations[] = {"xmlns", "xmlns:a", "xmlns:b", "xmlns:xml", "xmlns:xmlns", "xmlns:"};
  const char* const uris[] = {"urn:1", "urn:2", "", "http://www.w3.org/XML/1998/namespace",
                              "http://www.w3.org/2000/xmlns/", "urn:\xE2\x82\xAC"};
  std::mt19937 random(1998);
  auto pick = [&random](const auto& table) { return table[random() % std::size(table)]; };
  for (int round = 0; round < 3000; ++round) {
    std::string document;
    std::vector<std::string> open;
    const int elements = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < elements; ++e) {
      const std::string name = std::string(random() % 3 ? pick(prefixes) + 0 : "") + "e" + std::to_string(e);
      document += "<" + name;
      std::vector<std::string> used;
      for (int d = static_cast<int>(random() % 3); d > 0; --d) {
        const std::string declaration = pick(declarations);
        if (std::find(used.begin(), used.end(), declaration) != used.end()) continue;
        used.push_back(declaration);
        document += " " + declaration + "='" + pick(uris) + "'";
      }
      for (int a = static_cast<int>(random() % 3); a > 0; --a) {
        const std::string attribute = std::string(pick(prefixes)) + (random() % 2 ? "x" : "y");
        if (std::find(used.begin(), used.end(), attribute) != used.end()) continue;
        used.push_back(attribute);
        document += " " + attribute + "='v'";
      }
      document += ">t";
      open.push_back(name);
    }
    while (!open.empty()) {
      document += "</" + open.back() + ">";
      open.pop_back();
    }
    ExpectAsExpat(document);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorvel::sax
