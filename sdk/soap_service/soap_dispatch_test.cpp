// soap_dispatch_test.cpp: calls read by the real XML reader and answered from a table with
// every parameter type: results, argument refusals, faults raised by the operations, and which
// faults carry a detail.
#include "sdk/soap_service/soap_dispatch.h"

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"

namespace quorvel::soap_service {
namespace {

// Runs request texts through CSoapCallReader and then Dispatch against one small table of
// operations, and searches the answer's document for an expected fragment. The fixture owns one
// COM SAX reader per test, and a test's cases share it, so a case also shows that the reader works
// again after the parse before it, even a refused one. Tests that expect an answer go through
// Answer(), which needs the read to succeed. Tests of what the reader refuses call Read themselves
// and compare the SoapRefusal, because such a call never reaches Dispatch.
const SoapService& Calculator() {
  // Static because SoapAnswer::operation points into this table, so the table has to outlive the
  // answers. Two entries give results that do not fit on purpose: Broken declares an int and
  // returns the double 1.5, and Control returns a string holding U+0001. Control's literal is
  // split in two because an unbroken \x01b would be read as one hex escape.
  static const SoapService kService{
      .name = "Calc",
      .targetNamespace = "urn:Calc",
      .operations = {{"Add", {{"a", SoapType::Int}, {"b", SoapType::Int}}, {"sum", SoapType::Int},
        [](const SoapArguments& args) { return SoapValue(args.Int(0) + args.Int(1)); }, ""},
       {"Concat", {{"first", SoapType::String}, {"second", SoapType::String}}, {"return", SoapType::String},
        [](const SoapArguments& args) { return SoapValue(args.String(0) + args.String(1)); }, ""},
       {"Not", {{"value", SoapType::Boolean}}, {"return", SoapType::Boolean},
        [](const SoapArguments& args) { return SoapValue(!args.Boolean(0)); }, ""},
       {"Half", {{"x", SoapType::Double}}, {"return", SoapType::Double},
        [](const SoapArguments& args) { return SoapValue(args.Double(0) / 2); }, ""},
       {"Divide", {{"a", SoapType::Int}, {"b", SoapType::Int}}, {"return", SoapType::Int},
        [](const SoapArguments& args) {
          // Has to come before the division, since an integer division by zero is undefined in C++
          // and raises no exception that could become a fault. The code and text given here reach
          // the client unchanged.
          if (args.Int(1) == 0) throw SoapFaultError("Client", "Division by zero.");
          return SoapValue(args.Int(0) / args.Int(1));
        }, ""},
       {"Broken", {}, {"return", SoapType::Int}, [](const SoapArguments&) { return SoapValue(1.5); }, ""},
       {"Control", {}, {"return", SoapType::String}, [](const SoapArguments&) { return SoapValue("a\x01" "b"); }, ""},
       {"Down", {}, {"return", SoapType::Int},
        [](const SoapArguments&) -> SoapValue { throw SoapFaultError("Server", "The store is down."); }, ""}}};
  return kService;
}

class SoapDispatchTest : public ::testing::Test {
 protected:
  SoapDispatchTest() {
    // COM has to be initialised on this thread before an object can be created on it. The test
    // framework runs the constructor, the test body and the destructor on one thread, so the
    // CoUninitialize in the destructor pairs with this call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<ISAXXMLReader>(),
                     reader_.ReceiveVoid());
  }
  ~SoapDispatchTest() override {
    // Releases the reader while COM is still up. Left to the member's own destructor, the release
    // would come after CoUninitialize, because members are destroyed after the destructor's body.
    reader_.Reset();
    CoUninitialize();
  }

  // The body goes in as it is, so a case can pass several elements, none, or markup the reader
  // must refuse. Only the soap prefix is declared here; cases with xsi:type build their own
  // envelope.
  static std::string Envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
           "</soap:Body></soap:Envelope>";
  }
  // Binds the namespace to a prefix instead of making it the default, so the operation element is
  // qualified and the parameters inside it stay unqualified.
  static std::string Call(const std::string& operation, const std::string& parameters) {
    return Envelope("<c:" + operation + " xmlns:c=\"urn:Calc\">" + parameters + "</c:" + operation + ">");
  }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one. After a failed read the test is already marked as failed with the refusal's
  // text, and Dispatch still runs on whatever the call holds.
  SoapAnswer Answer(const std::string& request) {
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_TRUE(reader.Read(reader_.Get(), request, &call, &refusal)) << refusal.text;
    return Dispatch(Calculator(), call);
  }

  com::ComPtr<ISAXXMLReader> reader_;
};

// The calls leave their values untyped, so the results are untyped too.
TEST_F(SoapDispatchTest, AnswersEachTypeWithItsResponse) {
  // The second Add sends b before a, so arguments must be matched by name, and 2147483646 + 1
  // lands exactly on the largest int. An empty element is a valid empty string, and the XML reader
  // turns CR LF into LF. Doubles past the range become infinities: 1e400 halves to INF. 2e-324 is
  // less than half the smallest double, about 4.9e-324, so it reads as 0, while -1e-400 keeps its
  // sign as -0.
  struct Case {
    std::string request, result;
  } cases[] = {
      {Call("Add", "<a>2</a><b> -7 </b>"),
       "<snp:AddResponse xmlns:snp=\"urn:Calc\"><sum>-5</sum></snp:AddResponse>"},
      {Call("Add", "<b>2147483646</b><a>1</a>"), "<sum>2147483647</sum>"},
      {Call("Concat", "<first>a&lt;b &amp; </first><second>\xC3\xA9\xF0\x9F\x98\x80</second>"),
       "<return>a&lt;b &amp; \xC3\xA9\xF0\x9F\x98\x80</return>"},
      {Call("Concat", "<first/><second>x\r\ny</second>"), "<return>x\ny</return>"},
      {Call("Not", "<value>true</value>"), "<return>false</return>"},
      {Call("Not", "<value> 0 </value>"), "<return>true</return>"},
      {Call("Half", "<x>-3</x>"), "<return>-1.5</return>"},
      {Call("Half", "<x>1e400</x>"), "<return>INF</return>"},
      {Call("Half", "<x>-1e400</x>"), "<return>-INF</return>"},
      {Call("Half", "<x>2e-324</x>"), "<return>0</return>"},
      {Call("Half", "<x>-1e-400</x>"), "<return>-0</return>"},
  };
  for (const Case& c : cases) {
    const SoapAnswer answer = Answer(c.request);
    EXPECT_FALSE(answer.fault) << answer.document;
    EXPECT_NE(answer.document.find(c.result), std::string::npos) << c.result << "\n" << answer.document;
    // A successful answer must name its operation: the HTTP handler reads answer.operation->name
    // for the log without a null check once it has seen that fault is false.
    ASSERT_NE(answer.operation, nullptr);
  }
}

// The result carries its xsi:type when a value of the call carried one, as the stacks that
// read types from the wire write their calls; a call whose values are untyped, as the stacks
// that read the WSDL write it, gets an untyped result (node soap reads a typed one as an object).
TEST_F(SoapDispatchTest, TypesTheResultLikeTheCall) {
  const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  const std::string xsd = " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
  const std::string encoding = " soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
  // Declares xsi and xsd in every case, the untyped ones included, so the cases also show that the
  // declarations alone do not make the result typed.
  auto envelope = [&](const std::string& attributes, const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"" + xsi + xsd + attributes +
           "><soap:Body>" + body + "</soap:Body></soap:Envelope>";
  };
  // The type written is the one the operation declares, not the one the call used: Half given an
  // xsd:int 5 answers with an xsd:double 2.5. The caller's prefix does not matter either, as
  // ns2:string comes back as xsd:string. One typed value among several is enough, and so is a type
  // on the element that a reference leads to.
  struct Case {
    const char* stack;
    std::string request, result;
  } cases[] = {
      {"node soap", envelope(" xmlns:c=\"urn:Calc\"", "<c:Half><x>-3</x></c:Half>"), "<return>-1.5</return>"},
      {"zeep", envelope("", "<ns0:Half xmlns:ns0=\"urn:Calc\"><x>-3</x></ns0:Half>"), "<return>-1.5</return>"},
      {"QuorvelClient", envelope("", "<snp:Add xmlns:snp=\"urn:Calc\"" + encoding + "><a>40</a><b>2</b></snp:Add>"),
       "<sum>42</sum>"},
      {"PHP SoapClient", envelope(encoding, "<ns1:Half xmlns:ns1=\"urn:Calc\"><x xsi:type=\"xsd:double\">-3</x></ns1:Half>"),
       "<return xsi:type=\"xsd:double\">-1.5</return>"},
      {"PHP SoapClient, an int", envelope(encoding, "<ns1:Half xmlns:ns1=\"urn:Calc\"><x xsi:type=\"xsd:int\">5</x></ns1:Half>"),
       "<return xsi:type=\"xsd:double\">2.5</return>"},
      {"SOAP::Lite", envelope(encoding, "<Not xmlns=\"urn:Calc\"><value xsi:type=\"xsd:boolean\">true</value></Not>"),
       "<return xsi:type=\"xsd:boolean\">false</return>"},
      {"suds", envelope(encoding + " xmlns:ns2=\"http://www.w3.org/2001/XMLSchema\"",
                        "<ns0:Concat xmlns:ns0=\"urn:Calc\"><first xsi:type=\"ns2:string\">a</first>"
                        "<second xsi:type=\"ns2:string\">b</second></ns0:Concat>"),
       "<return xsi:type=\"xsd:string\">ab</return>"},
      {"one typed value of two", envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a>1</a><b xsi:type=\"xsd:int\">2</b></c:Add>"),
       "<sum xsi:type=\"xsd:int\">3</sum>"},
      {"typed multi-reference value",
       envelope(encoding, "<c:Add xmlns:c=\"urn:Calc\"><a href=\"#id0\"/><b>2</b></c:Add>"
                          "<multiRef id=\"id0\" xsi:type=\"xsd:int\">40</multiRef>"),
       "<sum xsi:type=\"xsd:int\">42</sum>"},
      {"a type attribute outside the XML Schema instance namespace",
       envelope("", "<c:Add xmlns:c=\"urn:Calc\"><a type=\"xsd:int\">1</a><b>2</b></c:Add>"), "<sum>3</sum>"},
      {"xsi:type on the operation element only",
       envelope("", "<c:Add xmlns:c=\"urn:Calc\" xsi:type=\"c:Add\"><a>1</a><b>2</b></c:Add>"), "<sum>3</sum>"},
  };
  for (const Case& c : cases) {
    const SoapAnswer answer = Answer(c.request);
    EXPECT_FALSE(answer.fault) << c.stack << "\n" << answer.document;
    // The fragments start at the result's opening tag, so an untyped expectation such as
    // <sum>3</sum> cannot match a typed result, nor the other way round.
    EXPECT_NE(answer.document.find(c.result), std::string::npos) << c.stack << ": " << c.result << "\n"
                                                                 << answer.document;
  }
}

// Parameters written as references, the way encoding stacks send shared values: the value
// stands in a body element of its own, after the call or before it.
TEST_F(SoapDispatchTest, ReadsParametersGivenByReference) {
  const std::string open = "<c:Add xmlns:c=\"urn:Calc\">";
  const std::string encoding = " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"";
  // The sums show which values were found: 40 + 2 = 42, then 40 from before the call and a padded
  // 5 from after it make 45, then one value used by both parameters gives 7 + 7 = 14. The last
  // case names its element soapenc:int instead of multiRef, as the id alone links the two.
  struct Case {
    std::string body, result;
  } cases[] = {
      {open + "<a href=\"#id1\"/><b>2</b></c:Add><multiRef id=\"id1\"" + encoding +
           " soapenc:root=\"0\">40</multiRef>",
       ">42</sum>"},
      {"<multiRef id=\"id1\">40</multiRef>" + open + "<a href=\"#id1\"/><b href=\"#id2\"/></c:Add>"
       "<multiRef id=\"id2\"> 5 </multiRef>",
       ">45</sum>"},
      {open + "<a href=\"#v\"/><b href=\"#v\"/></c:Add><soapenc:int id=\"v\"" + encoding + ">7</soapenc:int>",
       ">14</sum>"},
  };
  for (const Case& c : cases) {
    const SoapAnswer answer = Answer(Envelope(c.body));
    EXPECT_FALSE(answer.fault) << answer.document;
    // The fragments start at the closing bracket of the result's tag, which fixes the whole number
    // but accepts a typed or an untyped result.
    EXPECT_NE(answer.document.find(c.result), std::string::npos) << c.body << "\n" << answer.document;
  }
}

// References are resolved while the call is read, so these requests fail in Read and not in
// Dispatch. A repeated id is refused instead of the first or last one being taken, and a reference
// together with text is refused even when the id exists.
TEST_F(SoapDispatchTest, RefusesReferencesThatDoNotResolve) {
  const std::string open = "<c:Add xmlns:c=\"urn:Calc\">";
  struct Case {
    std::string body, text;
  } cases[] = {
      {open + "<a href=\"#id1\"/><b>2</b></c:Add>",
       "Parameter a refers to #id1, which no element of the SOAP body carries as its id."},
      {open + "<a href=\"#id1\"/><b>2</b></c:Add><m id=\"id1\">1</m><m id=\"id1\">2</m>",
       "The id id1 appears more than once in the SOAP body."},
      {open + "<a href=\"http://x/v\"/><b>2</b></c:Add>",
       "Parameter a refers to http://x/v, which is not a reference within the message."},
      {open + "<a href=\"#id1\">3</a><b>2</b></c:Add><m id=\"id1\">1</m>",
       "Parameter a holds both a reference and a value."},
      {open + "<a href=\"#id1\"/><b>2</b></c:Add><m id=\"id1\"><v>1</v></m>",
       "The value with id id1 must be text, not markup."},
  };
  for (const Case& c : cases) {
    // New for each case, so a code or text left by the case before cannot satisfy the checks.
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_FALSE(reader.Read(reader_.Get(), Envelope(c.body), &call, &refusal)) << c.body;
    EXPECT_EQ(refusal.code, "Client") << c.body;
    EXPECT_EQ(refusal.text, c.text) << c.body;
    // The HTTP handler passes inBody on as withDetail, so true here means that the client's fault
    // will carry a detail element.
    EXPECT_TRUE(refusal.inBody) << c.body;
  }
}

TEST_F(SoapDispatchTest, RefusesArgumentsThatAreNotTheirTypeWithADetail) {
  // 2147483648 is one past the largest int, and an empty element is no int or boolean, though it
  // is a valid string. The call with a and c also lacks b, yet the answer names c: an unknown
  // parameter is reported ahead of a missing one. Faults thrown by an operation get the detail
  // too, even with the code Server.
  struct Case {
    std::string request, code, text;
  } cases[] = {
      {Call("Add", "<a>2147483648</a><b>0</b>"), "Client", "Parameter a is not an int."},
      {Call("Add", "<a>1.5</a><b>0</b>"), "Client", "Parameter a is not an int."},
      {Call("Add", "<a></a><b>0</b>"), "Client", "Parameter a is not an int."},
      {Call("Not", "<value>yes</value>"), "Client", "Parameter value is not a boolean."},
      {Call("Not", "<value/>"), "Client", "Parameter value is not a boolean."},
      {Call("Add", "<a>1</a>"), "Client", "Missing parameter b."},
      {Call("Add", "<a>1</a><b>1</b><a>2</a>"), "Client", "Parameter a appears more than once."},
      {Call("Add", "<a>1</a><c>1</c>"), "Client", "Unknown parameter c."},
      {Envelope("<c:Add xmlns:c=\"urn:Other\"><a>1</a><b>1</b></c:Add>"), "Client",
       "Unknown operation Add in namespace urn:Other."},
      {Call("Divide", "<a>1</a><b>0</b>"), "Client", "Division by zero."},
      {Call("Down", ""), "Server", "The store is down."},
      {Call("Broken", ""), "Server", "The operation Broken gave a result it cannot send."},
      {Call("Control", ""), "Server", "The operation Control gave a result it cannot send."},
  };
  for (const Case& c : cases) {
    const SoapAnswer answer = Answer(c.request);
    EXPECT_TRUE(answer.fault) << c.text;
    EXPECT_EQ(answer.operation, nullptr);
    // The match runs from faultcode to the end of the Fault, which fixes the order of its children
    // and leaves no room for others. The case's text is put in unescaped while FaultEnvelope
    // escapes it, so a text with an ampersand or an angle bracket would have to be written escaped
    // here.
    EXPECT_NE(answer.document.find("<faultcode>soap:" + c.code + "</faultcode><faultstring>" + c.text +
                                   "</faultstring><detail/></soap:Fault>"),
              std::string::npos)
        << c.text << "\n" << answer.document;
  }
}

// SOAP 1.1 gives a detail to faults about the body's content only, never to header faults; a
// document that cannot be read at all, or holds a DOCTYPE, has no Body that was processed.
TEST_F(SoapDispatchTest, TheReaderSaysWhichRefusalsConcernTheBody) {
  // The MustUnderstand case has an empty Body as well, so the header is judged before the missing
  // call is. Cutting the request to 80 characters stops one short of the end of the soap:Body
  // start tag, which leaves a document that is not well-formed.
  struct Case {
    std::string request, code;
    bool inBody;
  } cases[] = {
      {Call("Add", "<a><v>1</v></a>"), "Client", true},
      {Call("Add", "text<a>1</a>"), "Client", true},
      {Envelope(""), "Client", true},
      {Envelope("<c:Add xmlns:c=\"urn:Calc\"/><c:Add xmlns:c=\"urn:Calc\"/>"), "Client", true},
      {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><h:T xmlns:h=\"urn:h\" "
       "soap:mustUnderstand=\"1\"/></soap:Header><soap:Body/></soap:Envelope>",
       "MustUnderstand", false},
      {"<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>", "VersionMismatch",
       false},
      {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body/><soap:Header/>"
       "</soap:Envelope>",
       "Client", false},
      {"not xml", "Client", true},
      {"", "Client", true},
      {Call("Add", "<a>1</a><b>2</b>").substr(0, 80), "Client", true},
      {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + Call("Add", "<a>&a;</a><b>2</b>"), "Client", true},
  };
  for (const Case& c : cases) {
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_FALSE(reader.Read(reader_.Get(), c.request, &call, &refusal)) << c.request;
    // Only the code and the inBody flag are compared, so the wording of these refusals can change
    // without breaking the test.
    EXPECT_EQ(refusal.code, c.code) << c.request;
    EXPECT_EQ(refusal.inBody, c.inBody) << c.request;
  }
}

}  // namespace
}  // namespace quorvel::soap_service
