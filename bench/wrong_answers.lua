-- wrong_answers.lua: for the wrk scripts that check every answer. Each thread counts its wrong
-- answers in the global `wrong`; at the end the threads' counts are summed and printed as
-- "wrong answers: N" (which peer_wrong in peers.sh reads).
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("wrong")
  end
  io.write(string.format("wrong answers: %d\n", total))
end
