-- wrk script: posts "UID" calls updating one row of BENCH_ROWS by a random key.
-- The file named by the first argument after "--" holds the call's code on one
-- line with the marker 987654321 wherever the key goes (bench_body uid-update);
-- the second argument is the number of keys (keys 0 .. n-1).
local template, keys

function init(args)
  local f = assert(io.open(args[1], "rb"))
  template = f:read("*l")
  f:close()
  keys = tonumber(args[2])
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)") or "0", 16) % 100000)
end

function request()
  local key = tostring(math.random(0, keys - 1))
  return wrk.format("POST", nil, nil, (template:gsub("987654321", key)))
end
