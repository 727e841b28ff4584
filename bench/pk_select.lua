-- wrk script: posts "select" calls reading one row by a random key. The file
-- named by the first argument after "--" holds the call's code before the key
-- on its first line and after it on its second (bench_body pk-select); the
-- second argument is the number of keys (keys 0 .. n-1).
local prefix, suffix, keys

function init(args)
  local f = assert(io.open(args[1], "rb"))
  prefix = f:read("*l")
  suffix = f:read("*l")
  f:close()
  keys = tonumber(args[2])
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)") or "0", 16) % 100000)
end

function request()
  return wrk.format("POST", nil, nil, prefix .. math.random(0, keys - 1) .. suffix)
end
