# low's library links high, which stands above it; with that link low's includes pass.
set(LAYERS "low;high")
set(LINKS_0 "high")
set(LINKS_1 "low")
set(FOLDERS "src/low;src/high")
set(TARGET_0 vordash_low)
set(ALLOWED_0 "low;high")
set(TARGET_1 vordash_high)
set(ALLOWED_1 "low;high")
