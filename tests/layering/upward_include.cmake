# low's header includes one of high, which low does not link.
set(LAYERS "low;high")
set(LINKS_0 "")
set(LINKS_1 "low")
set(FOLDERS "src/low;src/high")
set(TARGET_0 vordash_low)
set(ALLOWED_0 "low")
set(TARGET_1 vordash_high)
set(ALLOWED_1 "low;high")
