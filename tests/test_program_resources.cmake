# The Windows test programs' resources: the program's own, with UTF-8 as
# their ANSI code page in the manifest, so that GoogleTest's own narrow calls
# (a death test starts its program again from GetModuleFileNameA's path)
# carry a checkout's folder whatever its script. Made here from the
# program's manifest and resource script, so that they stay the program's.
#   DROPSUM_TEST_RESOURCE_SCRIPT  the whole script, for tests that create
#                                 the real window;
#   DROPSUM_TEST_MANIFEST_SCRIPT  the manifest alone, for every other test.
set(program_manifest ${CMAKE_SOURCE_DIR}/res/dropsum.manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${program_manifest} ${DROPSUM_RESOURCE_SCRIPT})
file(READ ${program_manifest} manifest)
file(READ ${DROPSUM_RESOURCE_SCRIPT} resources)
set(utf8_code_page [[
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
    </windowsSettings>
  </application>
</assembly>]])
set(program_manifest_line [[CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "dropsum.manifest"]])
set(test_manifest_line [[CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "test_program.manifest"]])
string(FIND "${manifest}" "</assembly>" manifest_end)
string(FIND "${resources}" "${program_manifest_line}" manifest_line)
if(manifest_end EQUAL -1 OR manifest_line EQUAL -1)
  message(FATAL_ERROR "The test programs' manifest is made from ${program_manifest} and ${DROPSUM_RESOURCE_SCRIPT}: "
    "no </assembly> in the one or no ${program_manifest_line} in the other")
endif()
string(REPLACE "</assembly>" "${utf8_code_page}" manifest "${manifest}")
string(REPLACE "${program_manifest_line}" "${test_manifest_line}" resources "${resources}")
file(CONFIGURE OUTPUT test_program.manifest CONTENT "${manifest}" @ONLY)
file(CONFIGURE OUTPUT test_resources.rc CONTENT "${resources}" @ONLY)
file(CONFIGURE OUTPUT test_manifest.rc CONTENT "#include <winresrc.h>\n${test_manifest_line}\n" @ONLY)
set(DROPSUM_TEST_RESOURCE_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/test_resources.rc)
set(DROPSUM_TEST_MANIFEST_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/test_manifest.rc)
# test_resources.rc includes "../src/resource_ids.h" as the program's script does.
set_source_files_properties(${DROPSUM_TEST_RESOURCE_SCRIPT} PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/res
  OBJECT_DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/test_program.manifest;${CMAKE_SOURCE_DIR}/src/resource_ids.h")
set_source_files_properties(${DROPSUM_TEST_MANIFEST_SCRIPT} PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/test_program.manifest)
