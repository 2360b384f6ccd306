-- soap_post.lua: wrk posts the client's exact ConTempFah2Cel(212) envelope (the file named by
-- the script's first argument) with its SOAPAction, and checks that every answer is a 200
-- holding "return" 100. The count of wrong answers is printed at the end.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "../wrong_answers.lua")

function init(args)
  local file = assert(io.open(args[1], "rb"))
  wrk.body = file:read("*a")
  file:close()
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
  wrk.headers["SOAPAction"] = '"#ConTempFah2Cel"'
  wrong = 0
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, ">100</return>", 1, true) then
    wrong = wrong + 1
  end
end
