// sax_string_builder_test.cpp: the text collector and the skipper hand the reader back to
// their parent with the element's whole content, or with nothing of it.
#include "client/soap/sax_string_builder.h"

#include <gtest/gtest.h>

#include "client/soap/skip_handler.h"
#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

// Hands the element named `collect` to the collector and `skip` to the skipper; logs the rest.
class Parent final : public ISAXContentHandlerImpl {
 public:
  explicit Parent(ISAXXMLReader* reader) : reader_(reader) {}
  HRESULT STDMETHODCALLTYPE startElement(const WCHAR*, int, const WCHAR* local, int cchLocal, const WCHAR*, int,
                                         ISAXAttributes*) override {
    const std::u16string name(local, static_cast<size_t>(cchLocal));
    log += u"<" + name + u">";
    if (name == u"collect") return collector.Begin(this, reader_);
    if (name == u"skip") return skipper.Begin(this, reader_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR*, int, const WCHAR* local, int cchLocal, const WCHAR*, int) override {
    log += u"</" + std::u16string(local, static_cast<size_t>(cchLocal)) + u">";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* text, int length) override {
    log += u"[" + std::u16string(text, static_cast<size_t>(length)) + u"]";
    return result;
  }

  std::u16string log;
  HRESULT result = S_OK;
  CSAXStringBuilder collector;
  CSkipHandler skipper;

 private:
  ISAXXMLReader* reader_;
};

class TextCollectorAndSkipper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(reader.Receive())), S_OK);
  }
  HRESULT Parse(Parent* parent, const std::string& document, ULONG chunk) {
    reader->putContentHandler(parent);
    sax::testing::TestReadStream stream(document, chunk);
    com::Variant input(&stream);
    const HRESULT hr = reader->parse(input);
    reader->putContentHandler(nullptr);
    return hr;
  }
  ComApartment apartment;
  com::ComPtr<ISAXXMLReader> reader;
};

TEST_F(TextCollectorAndSkipper, CollectsWholeContentAndSkipsWholeElements) {
  for (ULONG chunk : {1u, 3u, 4096u}) {
    Parent parent(reader.Get());
    ASSERT_EQ(Parse(&parent,
                    "<a><collect>one &amp; <p:b xmlns:p='urn:p' x='1' p:y='&quot;'>two<c/></p:b> three</collect>"
                    "<skip><d>gone</d><skip>nested</skip></skip><e/><collect/></a>",
                    chunk),
              S_OK);
    EXPECT_EQ(parent.log,
              u"<a><collect>[one & <p:b x=\"1\" p:y=\"\"\">two<c></c></p:b> three]</collect><skip><e></e>"
              u"<collect>[]</collect></a>")
        << chunk;
  }
}

TEST_F(TextCollectorAndSkipper, AFailingParentStopsTheParseAndGetsTheReaderBack) {
  Parent parent(reader.Get());
  parent.result = E_OUTOFMEMORY;
  EXPECT_EQ(Parse(&parent, "<a><collect>x</collect><after/></a>", 4096), E_OUTOFMEMORY);
  EXPECT_EQ(parent.log, u"<a><collect>[x]");
}

}  // namespace
}  // namespace quorvel::testing
