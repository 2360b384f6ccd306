-- converter_page.lua: wrk gets the converter page's answer for 212 °F and checks that every
-- answer is a 200 showing 100. The count of wrong answers is printed at the end.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "../wrong_answers.lua")

function init(args)
  wrong = 0
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, '<strong id="result">100</strong>', 1, true) then
    wrong = wrong + 1
  end
end
