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

const SoapService& Calculator() {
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
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<ISAXXMLReader>(),
                     reader_.ReceiveVoid());
  }
  ~SoapDispatchTest() override {
    reader_.Reset();
    CoUninitialize();
  }

  static std::string Envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
           "</soap:Body></soap:Envelope>";
  }
  static std::string Call(const std::string& operation, const std::string& parameters) {
    return Envelope("<c:" + operation + " xmlns:c=\"urn:Calc\">" + parameters + "</c:" + operation + ">");
  }

  SoapAnswer Answer(const std::string& request) {
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_TRUE(reader.Read(reader_.Get(), request, &call, &refusal)) << refusal.text;
    return Dispatch(Calculator(), call);
  }

  com::ComPtr<ISAXXMLReader> reader_;
};

TEST_F(SoapDispatchTest, AnswersEachTypeWithItsResponse) {
  struct Case {
    std::string request, result;
  } cases[] = {
      {Call("Add", "<a>2</a><b> -7 </b>"), "<c:AddResponse xmlns:c=\"urn:Calc\">"},
      {Call("Add", "<b>2147483646</b><a>1</a>"), "<sum xsi:type=\"xsd:int\">2147483647</sum>"},
      {Call("Concat", "<first>a&lt;b &amp; </first><second>\xC3\xA9\xF0\x9F\x98\x80</second>"),
       "<return xsi:type=\"xsd:string\">a&lt;b &amp; \xC3\xA9\xF0\x9F\x98\x80</return>"},
      {Call("Concat", "<first/><second>x\r\ny</second>"), "<return xsi:type=\"xsd:string\">x\ny</return>"},
      {Call("Not", "<value>true</value>"), "<return xsi:type=\"xsd:boolean\">false</return>"},
      {Call("Not", "<value> 0 </value>"), "<return xsi:type=\"xsd:boolean\">true</return>"},
      {Call("Half", "<x>-3</x>"), "<return xsi:type=\"xsd:double\">-1.5</return>"},
      {Call("Half", "<x>1e400</x>"), "<return xsi:type=\"xsd:double\">INF</return>"},
      {Call("Half", "<x>-1e400</x>"), "<return xsi:type=\"xsd:double\">-INF</return>"},
      {Call("Half", "<x>2e-324</x>"), "<return xsi:type=\"xsd:double\">0</return>"},
      {Call("Half", "<x>-1e-400</x>"), "<return xsi:type=\"xsd:double\">-0</return>"},
  };
  cases[0].result = "<snp:AddResponse xmlns:snp=\"urn:Calc\"><sum xsi:type=\"xsd:int\">-5</sum></snp:AddResponse>";
  for (const Case& c : cases) {
    const SoapAnswer answer = Answer(c.request);
    EXPECT_FALSE(answer.fault) << answer.document;
    EXPECT_NE(answer.document.find(c.result), std::string::npos) << c.result << "\n" << answer.document;
    ASSERT_NE(answer.operation, nullptr);
  }
}

// Parameters written as references, the way encoding stacks send shared values: the value
// stands in a body element of its own, after the call or before it.
TEST_F(SoapDispatchTest, ReadsParametersGivenByReference) {
  const std::string open = "<c:Add xmlns:c=\"urn:Calc\">";
  const std::string encoding = " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"";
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
    EXPECT_NE(answer.document.find(c.result), std::string::npos) << c.body << "\n" << answer.document;
  }
}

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
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_FALSE(reader.Read(reader_.Get(), Envelope(c.body), &call, &refusal)) << c.body;
    EXPECT_EQ(refusal.code, "Client") << c.body;
    EXPECT_EQ(refusal.text, c.text) << c.body;
    EXPECT_TRUE(refusal.inBody) << c.body;
  }
}

TEST_F(SoapDispatchTest, RefusesArgumentsThatAreNotTheirTypeWithADetail) {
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
    EXPECT_NE(answer.document.find("<faultcode>soap:" + c.code + "</faultcode><faultstring>" + c.text +
                                   "</faultstring><detail/></soap:Fault>"),
              std::string::npos)
        << c.text << "\n" << answer.document;
  }
}

// SOAP 1.1 gives a detail to faults about the body's content only, never to header faults.
TEST_F(SoapDispatchTest, TheReaderSaysWhichRefusalsConcernTheBody) {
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
      {"not xml", "Client", false},
  };
  for (const Case& c : cases) {
    SoapCall call;
    SoapRefusal refusal;
    CSoapCallReader reader;
    EXPECT_FALSE(reader.Read(reader_.Get(), c.request, &call, &refusal)) << c.request;
    EXPECT_EQ(refusal.code, c.code) << c.request;
    EXPECT_EQ(refusal.inBody, c.inBody) << c.request;
  }
}

}  // namespace
}  // namespace quorvel::soap_service
