# Writes embedded_assets.cpp: the Brotli-compressed page files as byte arrays,
# the bridge script as text, and the base64 SHA-256 of that script for the
# content security policy. Run with cmake -P at build time.

function(bytes_of file out_var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# CMake has no base64, so the digest's hex is regrouped by hand: every three
# bytes become four characters.
function(hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(position 0)
  while(position LESS hex_length)
    math(EXPR remaining "${hex_length} - ${position}")
    if(remaining GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${remaining})
    endif()
    string(SUBSTRING "${hex}" ${position} ${take} group)
    string(LENGTH "${group}" group_length)
    while(group_length LESS 6)
      string(APPEND group "0")
      math(EXPR group_length "${group_length} + 1")
    endwhile()
    math(EXPR value "0x${group}")
    math(EXPR c0 "(${value} >> 18) & 63")
    math(EXPR c1 "(${value} >> 12) & 63")
    math(EXPR c2 "(${value} >> 6) & 63")
    math(EXPR c3 "${value} & 63")
    string(SUBSTRING "${alphabet}" ${c0} 1 s0)
    string(SUBSTRING "${alphabet}" ${c1} 1 s1)
    string(SUBSTRING "${alphabet}" ${c2} 1 s2)
    string(SUBSTRING "${alphabet}" ${c3} 1 s3)
    if(take EQUAL 6)
      string(APPEND result "${s0}${s1}${s2}${s3}")
    elseif(take EQUAL 4)
      string(APPEND result "${s0}${s1}${s2}=")
    else()
      string(APPEND result "${s0}${s1}==")
    endif()
    math(EXPR position "${position} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

set(entries "")
set(arrays "")
set(index 0)
# A CMake list cannot hold the ";" of a media type's parameter, so the
# charset, the same for all three text files, is added when writing.
foreach(page "index.html|text/html" "styles.css|text/css" "main.js|text/javascript")
  string(REPLACE "|" ";" parts "${page}")
  list(GET parts 0 name)
  list(GET parts 1 content_type)
  bytes_of(${EMBED_DIR}/${name}.br bytes)
  file(SIZE ${EMBED_DIR}/${name}.br compressed_size)
  file(SIZE ${PAGE_DIR}/${name} original_size)
  string(APPEND arrays "const unsigned char page_${index}[${compressed_size}] = {\n    ${bytes}\n};\n")
  string(APPEND entries
    "    {\"/${name}\", \"${content_type}; charset=utf-8\", {page_${index}, ${compressed_size}}, ${original_size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

bytes_of(${BRIDGE_SCRIPT} bridge_bytes)
file(SIZE ${BRIDGE_SCRIPT} bridge_size)
file(SHA256 ${BRIDGE_SCRIPT} bridge_hex)
hex_to_base64("${bridge_hex}" bridge_sha256)

file(WRITE ${OUTPUT}.tmp "// Generated at build time from ui/ and src/shell/bridge.js.

#include \"shell/assets.hpp\"

namespace tessolin::shell {
namespace {

${arrays}
const unsigned char bridge_bytes[${bridge_size}] = {
    ${bridge_bytes}
};

const EmbeddedPage pages[] = {
${entries}};

}  // namespace

std::span<const EmbeddedPage> embedded_pages() { return pages; }

std::string_view bridge_script_template() {
  return {reinterpret_cast<const char*>(bridge_bytes), sizeof bridge_bytes};
}

std::string_view bridge_script_sha256() { return \"${bridge_sha256}\"; }

}  // namespace tessolin::shell
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
