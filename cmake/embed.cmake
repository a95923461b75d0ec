# Writes INPUT as a byte array into the C++ file OUTPUT (see vistel/page/page_data.h).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "#include \"vistel/page/page_data.h\"\n\nnamespace vistel {\nnamespace {\nconst unsigned char kBytes[] = {\n${bytes}\n0x00};\n}  // namespace\n\nstd::string_view viewerPageHtml() {\n  return {reinterpret_cast<const char*>(kBytes), ${size}};\n}\n\n}  // namespace vistel\n")
