-- soak.lua: wrk sends a mix of SOAP calls, WSDL GETs and static files, DEPTH requests
-- pipelined per write (1: one at a time), and checks every answer: a 200 that is the SOAP
-- answer holding "return" 100, the WSDL byte for byte, or one of the static files byte for
-- byte. A connection's answers cannot be told apart from another's here, so each is checked
-- against what it says it is, and the counts per kind are printed for soak.sh to compare with
-- the requests sent, with the answers that closed their connection (wrk drops the rest of
-- that connection's pipelined batch and sends a new one on a new connection). Arguments: ENVELOPE WSDL-FILE DEPTH MIX PATH=FILE..., MIX being weights
-- "soap,wsdl,static".
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("seed", #threads)
end

local function read_file(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return bytes
end

local service = "/bin/Quorvel.dll?Handler=Default"
local kinds = { "soap", "wsdl", "static" }
local batch_of = {}
local static_paths, static_bytes = {}, {}

function init(args)
  math.randomseed(seed * 7919)
  local envelope = read_file(args[1])
  wsdl = read_file(args[2])
  depth = tonumber(args[3])
  local weights = {}
  for w in string.gmatch(args[4], "[^,]+") do table.insert(weights, tonumber(w)) end
  for i = 5, #args do
    local path, file = string.match(args[i], "^([^=]+)=(.+)$")
    local bytes = read_file(file)
    table.insert(static_paths, path)
    static_bytes[#bytes] = bytes
  end
  local soap = wrk.format("POST", service, {
    ["Content-Type"] = "text/xml; charset=utf-8", ["SOAPAction"] = '"#ConTempFah2Cel"' }, envelope)
  local wsdl_get = wrk.format("GET", service .. "&wsdl")
  pick = {}
  for k, weight in ipairs(weights) do
    for _ = 1, weight do table.insert(pick, k) end
  end
  batch_of = { soap = soap, wsdl = wsdl_get }
  for i, path in ipairs(static_paths) do static_paths[i] = wrk.format("GET", path) end
  sent = { soap = 0, wsdl = 0, static = 0 }
  answered = { soap = 0, wsdl = 0, static = 0 }
  wrong = 0
  closed = 0
  wrong_samples = ""
end

function request()
  local parts = {}
  for i = 1, depth do
    local kind = kinds[pick[math.random(#pick)]]
    sent[kind] = sent[kind] + 1
    if kind == "static" then
      parts[i] = static_paths[math.random(#static_paths)]
    else
      parts[i] = batch_of[kind]
    end
  end
  return table.concat(parts)
end

local function kind_of(status, body)
  if status ~= 200 then return nil end
  if string.find(body, "ConTempFah2CelResponse", 1, true) then
    return string.find(body, '<return>100</return>', 1, true) and "soap" or nil
  end
  if body == wsdl then return "wsdl" end
  if static_bytes[#body] == body then return "static" end
  return nil
end

function response(status, headers, body)
  if headers["Connection"] == "close" then closed = closed + 1 end
  local kind = kind_of(status, body)
  if kind then
    answered[kind] = answered[kind] + 1
    return
  end
  wrong = wrong + 1
  if wrong <= 3 then
    local start = string.gsub(string.sub(body, 1, 100), "[^%g ]", ".")
    wrong_samples = wrong_samples .. string.format("wrong: status %d, %d bytes: %s\n", status, #body, start)
  end
end

function done(summary, latency, requests)
  local total, closes, samples = 0, 0, ""
  local sums = { sent = { soap = 0, wsdl = 0, static = 0 }, answered = { soap = 0, wsdl = 0, static = 0 } }
  for _, thread in ipairs(threads) do
    total = total + thread:get("wrong")
    closes = closes + thread:get("closed")
    samples = samples .. thread:get("wrong_samples")
    for _, kind in ipairs(kinds) do
      sums.sent[kind] = sums.sent[kind] + thread:get("sent")[kind]
      sums.answered[kind] = sums.answered[kind] + thread:get("answered")[kind]
    end
  end
  io.write(samples)
  io.write(string.format("wrong answers: %d\n", total))
  io.write(string.format("answers closing their connection: %d\n", closes))
  for _, kind in ipairs(kinds) do
    io.write(string.format("kind %s: sent %d answered %d\n", kind, sums.sent[kind], sums.answered[kind]))
  end
  local e = summary.errors
  io.write(string.format("socket errors: connect %d read %d write %d timeout %d\n", e.connect, e.read, e.write,
    e.timeout))
end
