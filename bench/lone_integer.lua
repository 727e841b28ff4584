-- wrk script: posts one fixed body, the native code of a lone Integer value,
-- read from the file named by the first argument after "--".
wrk.method = "POST"

function init(args)
  local f = assert(io.open(args[1], "rb"))
  wrk.body = f:read("*a"):gsub("\n$", "")
  f:close()
end
