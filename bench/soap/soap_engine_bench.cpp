// soap_engine_bench.cpp: envelopes written and responses parsed (through the real reader) per
// second for the conversion service's two operations.
#include <benchmark/benchmark.h>

#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

void WriteEnvelope(benchmark::State& state) {
  const int operation = static_cast<int>(state.range(0));
  CTestSoapEngine engine;
  // The operation number picks the input: 0 sends 212 to the Fahrenheit conversion, 1 sends 37.5
  // to the Celsius one. The second field is the result, which writing a request does not need
  // filled.
  ConversionRecord record{operation == 0 ? 212.0 : 37.5, 0};
  CWriteStreamOnCString stream;
  for (auto _ : state) {
    // Without this the envelopes would pile up in the stream. It also means that the text left
    // after the loop is one envelope, whose size the byte rate below multiplies by the iterations.
    stream.Clear();
    if (FAILED(engine.PrepareCall(&record, operation)) || FAILED(engine.WriteRequest(&stream))) {
      state.SkipWithError("write failed");
      break;
    }
    benchmark::DoNotOptimize(stream.Text().data());
    engine.ResetCall();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.Text().size()));
}
BENCHMARK(WriteEnvelope)->ArgName("operation")->Arg(0)->Arg(1);

void ParseResponse(benchmark::State& state) {
  const int operation = static_cast<int>(state.range(0));
  const std::string name = operation == 0 ? "ConTempFah2CelResponse" : "ConTempCel2FahResponse";
  // The document is built once, outside the timing. The operation changes just the element name;
  // the answer is a fixed 100 for both, not a real conversion of some input.
  const std::string document = ResponseDocument("<snp:" + name + " xmlns:snp=\"urn:QuorvelService\">"
                                                "<return xsi:type=\"xsd:double\">100</return></snp:" + name + ">");
  // Declared before the engine, so the apartment is left after the engine has been destroyed.
  ComApartment apartment;
  CTestSoapEngine engine;
  ConversionRecord record{};
  for (auto _ : state) {
    // The value is checked along with the HRESULT, so a parse that succeeds without storing 100
    // stops the run instead of being timed as a good one.
    if (FAILED(engine.Parse(operation, &record, document)) || record.Result != 100) {
      state.SkipWithError("parse failed");
      break;
    }
    engine.ResetCall();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}
BENCHMARK(ParseResponse)->ArgName("operation")->Arg(0)->Arg(1);

}  // namespace
}  // namespace quorvel::testing

BENCHMARK_MAIN();
