# Package tests: cpack builds the Debian package and the archive from this build, then Debian's
# checkers read them and the program installed from the package runs under X (label "package").
find_program(VT_NODE_FOR_PACKAGE node)
find_program(VT_DPKG_DEB dpkg-deb)
if(VT_NODE_FOR_PACKAGE AND VT_DPKG_DEB)
  add_test(NAME package_deb
           COMMAND ${VT_NODE_FOR_PACKAGE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/package/package.test.js
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_deb PROPERTIES
    LABELS package
    TIMEOUT 600
    PROCESSORS 2
    ENVIRONMENT "VT_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
