// soap_service_handler_test.cpp: the kit's handler over a table of its own, against a recording
// context and the real XML reader: the handler name in the WSDL's address and cached query,
// the guide page made from the table, and how calls, operation faults and header faults are
// answered.
#include "sdk/soap_service/soap_service_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sdk/soap_service/testing/recording_context.h"
#include "shared/packed_status.h"

namespace quorvel::soap_service {
namespace {

using testing::ReaderProvider;
using testing::RecordingContext;

// The table is a function-local static because each handler keeps only a reference to it, so it
// has to outlive them all. Its three operations give the three outcomes a call can have: Add
// returns a value, Store throws the SoapFaultError whose code and text go to the client, and Crash
// throws an exception the handler has no specific answer for.
const SoapService& Calculator() {
  static const SoapService kService{
      .name = "Calc",
      .targetNamespace = "urn:Calc",
      .operations = {{"Add", {{"a", SoapType::Int}, {"b", SoapType::Int}}, {"sum", SoapType::Int},
                      [](const SoapArguments& args) { return SoapValue(args.Int(0) + args.Int(1)); }},
                     {"Store", {}, {"return", SoapType::Boolean},
                      [](const SoapArguments&) -> SoapValue { throw SoapFaultError("Server", "The store is down."); }},
                     {"Crash", {}, {"return", SoapType::Boolean},
                      [](const SoapArguments&) -> SoapValue { throw std::runtime_error("unexpected"); }}},
      .handlerName = "Calc"};
  return kService;
}

class SoapServiceHandlerTest : public ::testing::Test {
 protected:
  // Runs one request through a fresh handler and returns the status ServeRequest gives; the
  // response itself stays in `context`. Set the context's body before calling, since the read
  // position is worked out from it.
  DWORD Serve(RecordingContext& context, SoapServiceSettings settings = {}) {
    auto* handler = new CSoapServiceHandler(Calculator(), settings);
    HostRequest request{};
    request.serverContext = &context;
    // The context presents up to 10 bytes of the body as preloaded, and Read must go on where
    // those end. With a 200-byte body, Read starts at byte 10 and hands out 7 bytes at a time;
    // without this call it would start at 0 and repeat the preloaded bytes.
    context.SetReadPosition();
    const DWORD status = handler->ServeRequest(&request, &provider_);
    // The handler's destructor is private, so giving back the creation reference is the way to end
    // it.
    handler->Release();
    return status;
  }
  // Both arguments are pasted in unescaped. `header` must be a whole s:Header element, or empty
  // for an envelope without one; `body` may be deliberately broken XML.
  static std::string Envelope(const std::string& header, const std::string& body) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">" + header + "<s:Body>" + body +
           "</s:Body></s:Envelope>";
  }
  // One reader serves all the cases of a test, so a case that follows a refused document also
  // shows that the reader can still be used.
  ReaderProvider provider_;
};

TEST(GetServiceHandler, GivesAHandlerForTheServicesNameOnly) {
  // The lower-case "calc" shows that the name is compared with regard to case; an empty or null
  // name is simply not found.
  struct Case {
    const char* name;
    BOOL found;
  } cases[] = {{"Calc", TRUE}, {"Default", FALSE}, {"calc", FALSE}, {"", FALSE}, {nullptr, FALSE}};
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so a failed lookup passes only if it really writes null to the
    // out parameter.
    IUnknown* handler = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(GetServiceHandler(Calculator(), {}, c.name, &handler), c.found) << (c.name ? c.name : "null");
    EXPECT_EQ(handler != nullptr, c.found == TRUE);
    if (handler) {
      // A count of 0 proves that the caller held the sole reference.
      EXPECT_EQ(handler->Release(), 0u);
    }
  }
  // Even the right name gives FALSE when there is nowhere to put the handler.
  EXPECT_EQ(GetServiceHandler(Calculator(), {}, "Calc", nullptr), FALSE);
}

TEST(GetServiceHandler, TheHandlerAnswersIUnknownAndIWebRequestHandlerOnly) {
  IUnknown* handler = nullptr;
  ASSERT_EQ(GetServiceHandler(Calculator(), {}, "Calc", &handler), TRUE);
  for (const IID& iid : {com::IidOf<IUnknown>(), com::IidOf<IWebRequestHandler>()}) {
    void* out = nullptr;
    EXPECT_EQ(handler->QueryInterface(iid, &out), S_OK) << com::FormatGuid(iid);
    EXPECT_EQ(out, handler);
    // The query added a second reference to the same object; giving it back leaves the one from
    // GetServiceHandler. Both interfaces must share one address for the comparison with `handler`
    // to hold.
    EXPECT_EQ(handler->Release(), 1u);
  }
  // Non-null beforehand, so the refused query has to clear it, as COM requires. The final count of
  // 0 shows that the refusal added no reference.
  void* out = handler;
  EXPECT_EQ(handler->QueryInterface(com::IidOf<IServiceProvider>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(handler->Release(), 0u);
}

TEST_F(SoapServiceHandlerTest, TheGuidePageListsTheTable) {
  RecordingContext context;
  context.method = "GET";
  context.query = "Handler=Calc";
  EXPECT_EQ(Serve(context), HTTP_SUCCESS_NO_CACHE);
  // Position 0 means the header block begins with this line, not merely that it contains it.
  EXPECT_EQ(context.sentHeaders.find("Content-Type: text/html; charset=utf-8\r\n"), 0u);
  // Signatures put each type before its name, and an operation without parameters keeps its empty
  // parentheses. The link's ampersand must appear as an entity because it is written into HTML.
  for (const char* part : {"<title>Calc</title>", "namespace urn:Calc", "<code>Add(int a, int b) &rarr; int sum</code>",
                           "<code>Store() &rarr; boolean return</code>",
                           "<a href=\"?Handler=Calc&amp;wsdl\">?Handler=Calc&amp;wsdl</a>"}) {
    EXPECT_NE(context.written.find(part), std::string::npos) << part << "\n" << context.written;
  }
}

TEST_F(SoapServiceHandlerTest, TheWsdlNamesTheHandlerAndOnlyItsQueryIsCached) {
  // All three queries get the same WSDL, whose address carries the table's handler name whatever
  // name the query used. They differ only in whether the page cache may keep the answer.
  struct Case {
    const char* query;
    bool kept;
  } cases[] = {{"Handler=Calc&wsdl", true}, {"Handler=Default&wsdl", false}, {"wsdl", false}};
  for (const Case& c : cases) {
    RecordingContext context;
    context.method = "GET";
    context.query = c.query;
    EXPECT_EQ(Serve(context), 0u) << c.query;
    // A new context starts with recording TRUE, so TRUE here means the handler left it on, and
    // FALSE that it switched it off.
    EXPECT_EQ(context.recording, c.kept ? TRUE : FALSE) << c.query;
    // The expected address is put together from the context's default server name, port and path,
    // followed by the handler name.
    EXPECT_NE(context.written.find("<soap:address location=\"http://example.test:8080/bin/Service.dll?Handler=Calc\"/>"),
              std::string::npos)
        << context.written;
    // AppendLog appends, so this comparison also fails if the note is written twice.
    EXPECT_EQ(context.logged, "wsdl");
  }
}

TEST_F(SoapServiceHandlerTest, AnswersCallsAndFaults) {
  const std::string mustUnderstand = "<s:Header><h:T xmlns:h=\"urn:h\" s:mustUnderstand=\"1\"/></s:Header>";
  // The fault fragments run to the closing Fault tag, so they pin down whether a detail follows:
  // Store's fault has one, while the Crash and header faults have none. Crash's answer carries a
  // general text instead of the exception's own, and `logged` is empty for each fault.
  struct Case {
    std::string body;
    const char* status;
    std::string answer;
    const char* logged;
  } cases[] = {
      {Envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>40</a><b>2</b></c:Add>"), "200 OK",
       "<snp:AddResponse xmlns:snp=\"urn:Calc\"><sum>42</sum></snp:AddResponse>", "Add"},
      {Envelope("", "<c:Store xmlns:c=\"urn:Calc\"/>"), "500 Internal Server Error",
       "<faultcode>soap:Server</faultcode><faultstring>The store is down.</faultstring><detail/></soap:Fault>", ""},
      {Envelope("", "<c:Crash xmlns:c=\"urn:Calc\"/>"), "500 Internal Server Error",
       "<faultcode>soap:Server</faultcode><faultstring>The service failed unexpectedly; try the call again."
       "</faultstring></soap:Fault>",
       ""},
      {Envelope(mustUnderstand, "<c:Add xmlns:c=\"urn:Calc\"><a>1</a><b>2</b></c:Add>"), "500 Internal Server Error",
       "<faultcode>soap:MustUnderstand</faultcode><faultstring>The service understands no SOAP header entries."
       "</faultstring></soap:Fault>",
       ""},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    context.body = c.body;
    Serve(context);
    EXPECT_EQ(context.sentStatus, c.status) << c.body;
    EXPECT_NE(context.written.find(c.answer), std::string::npos) << c.answer << "\n" << context.written;
    EXPECT_EQ(context.logged, c.logged) << c.body;
  }
}

// A header entry the service must understand is one addressed to it: no actor, or the next
// one. A Header after the Body breaks the envelope's order.
TEST_F(SoapServiceHandlerTest, HeaderEntriesAreJudgedByTheirActorAndPlace) {
  const std::string call = "<s:Body><c:Add xmlns:c=\"urn:Calc\"><a>1</a><b>2</b></c:Add></s:Body>";
  const std::string open = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  // Builds a Header with one entry; `attributes` go into its start tag as they stand.
  const auto entry = [](const std::string& attributes) {
    return "<s:Header><h:T xmlns:h=\"urn:h\" " + attributes + ">1</h:T></s:Header>";
  };
  // An unprefixed actor attribute is not SOAP's own, so that entry still counts as addressed to
  // the service. A Header after the Body is refused even when its entry is meant for another
  // actor, while a foreign element there is ignored and the call gives 1 + 2 = 3.
  struct Case {
    std::string envelope;
    const char* answer;
  } cases[] = {
      {open + entry("s:mustUnderstand=\"1\"") + call + "</s:Envelope>", "soap:MustUnderstand"},
      {open + entry("s:mustUnderstand=\"true\" s:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"") + call +
           "</s:Envelope>",
       "soap:MustUnderstand"},
      {open + entry("s:mustUnderstand=\"1\" s:actor=\"urn:gateway\"") + call + "</s:Envelope>", ">3</sum>"},
      {open + entry("s:mustUnderstand=\"1\" actor=\"urn:gateway\"") + call + "</s:Envelope>",
       "soap:MustUnderstand"},
      {open + entry("s:actor=\"urn:gateway\"") + call + "</s:Envelope>", ">3</sum>"},
      {open + call + entry("") + "</s:Envelope>", "<faultstring>The SOAP Header stands after the Body"},
      {open + call + entry("s:mustUnderstand=\"1\" s:actor=\"urn:gateway\"") + "</s:Envelope>",
       "<faultstring>The SOAP Header stands after the Body"},
      {open + call + "<x:Trailer xmlns:x=\"urn:x\"/></s:Envelope>", ">3</sum>"},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    context.body = c.envelope;
    Serve(context);
    EXPECT_NE(context.written.find(c.answer), std::string::npos) << c.envelope << "\n" << context.written;
  }
}

// The faultstring names what is wrong with a body the service cannot read, and a detail follows.
TEST_F(SoapServiceHandlerTest, NamesTheCauseOfABodyItCannotRead) {
  // In the third case the helper closes the Body while Add is still open, which breaks the
  // nesting. In the last, the element before the call is not taken for the call, and parameter a
  // gets its 1 through the href; the fault therefore names b, whose x is no int.
  struct Case {
    std::string body, text;
  } cases[] = {
      {"<!DOCTYPE s:Envelope [<!ENTITY a \"1\">]>" +
           Envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>&a;</a><b>2</b></c:Add>"),
       "<faultstring>The request body holds a DOCTYPE: DTDs are not accepted.</faultstring>"},
      {"<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>",
       "<faultstring>The request body holds a DOCTYPE: DTDs are not accepted.</faultstring>"},
      {Envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>1</a><b>2</b>"),
       "<faultstring>The request body is not well-formed XML.</faultstring>"},
      {Envelope("", "<m id=\"v\">1</m><c:Add xmlns:c=\"urn:Calc\"><a href=\"#v\"/><b>x</b></c:Add>"),
       "<faultstring>Parameter b is not an int.</faultstring>"},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    context.body = c.body;
    EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS)) << c.body;
    // Code, text and detail are matched as one string, so nothing may stand between them.
    EXPECT_NE(context.written.find("<faultcode>soap:Client</faultcode>" + c.text + "<detail/>"), std::string::npos)
        << c.body << "\n" << context.written;
  }
}

// Announced or sent in chunks, a body past the limit is refused with 413 and a fault that
// says why; one at the limit is answered.
TEST_F(SoapServiceHandlerTest, ABodyOverTheLimitGets413WithAClientFault) {
  const std::string call = Envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>1</a><b>2</b></c:Add>");
  // Tries both sides of the limit, one byte short and exact, each with an announced and an unknown
  // length. With an unknown length the context reports no size, so the excess can only be noticed
  // while reading.
  struct Case {
    DWORD limit;
    bool lengthUnknown;
    const char* status;
  } cases[] = {{DWORD(call.size() - 1), false, "413 Content Too Large"},
               {DWORD(call.size() - 1), true, "413 Content Too Large"},
               {DWORD(call.size()), false, "200 OK"},
               {DWORD(call.size()), true, "200 OK"}};
  for (const Case& c : cases) {
    RecordingContext context;
    context.body = call;
    context.lengthUnknown = c.lengthUnknown;
    // Only the body limit is set; the other setting keeps its default.
    const DWORD status = Serve(context, {.maxBodyBytes = c.limit});
    EXPECT_EQ(context.sentStatus, c.status) << c.limit << " " << c.lengthUnknown;
    // Compared as a string_view because == on two char pointers would compare addresses. The
    // checks below apply to refusals alone.
    if (std::string_view(c.status) == "200 OK") continue;
    EXPECT_EQ(status, PackStatus(413, SUBERR_NO_PROCESS));
    EXPECT_NE(context.sentHeaders.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(context.written.find("<faultcode>soap:Client</faultcode><faultstring>The request body is larger than " +
                                   std::to_string(c.limit) + " bytes.</faultstring><detail/>"),
              std::string::npos)
        << context.written;
  }
}

// A client that sends no SOAPAction gets a fault it can read, never the host's HTML page: a
// SOAP 1.2 client one that names the version the service speaks.
TEST_F(SoapServiceHandlerTest, APostWithoutSoapActionGetsAFaultOfItsOwn) {
  const std::string soap12 =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><c:Add xmlns:c=\"urn:Calc\">"
      "<a>1</a><b>2</b></c:Add></e:Body></e:Envelope>";
  const std::string soap11 = Envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>1</a><b>2</b></c:Add>");
  // The media type is recognised in any letter case and with or without parameters, but has to
  // match whole: the type with a trailing x is treated like any other and gets the SOAPAction
  // fault.
  struct Case {
    const char* contentType;  // null: none sent
    std::string body;
    const char* code;
    const char* text;
  } cases[] = {
      {"application/soap+xml; charset=utf-8; action=\"urn:Calc#Add\"", soap12, "VersionMismatch", "SOAP 1.1 only"},
      {"Application/SOAP+XML", soap12, "VersionMismatch", "SOAP 1.1 only"},
      {"text/xml; charset=utf-8", soap11, "Client", "no SOAPAction header"},
      {nullptr, soap11, "Client", "no SOAPAction header"},
      {"application/soap+xmlx", soap11, "Client", "no SOAPAction header"},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    // The context supplies an empty quoted SOAPAction by default, which counts as sent. Erasing it
    // makes the variable lookup fail, as for a client that left the header out.
    context.variables.erase("HTTP_SOAPACTION");
    // The defaults hold no CONTENT_TYPE, so a null case leaves that lookup failing too.
    if (c.contentType) context.variables["CONTENT_TYPE"] = c.contentType;
    context.body = c.body;
    EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS)) << c.body;
    EXPECT_EQ(context.sentStatus, "500 Internal Server Error");
    EXPECT_NE(context.sentHeaders.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(context.written.find(std::string("<faultcode>soap:") + c.code + "</faultcode>"), std::string::npos)
        << context.written;
    EXPECT_NE(context.written.find(c.text), std::string::npos) << context.written;
    // The fault comes in a SOAP 1.1 envelope even when the request used the 1.2 namespace.
    EXPECT_NE(context.written.find("xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::soap_service
