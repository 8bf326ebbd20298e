# The help page's newest release notes must be this build's version: the
# version is set once, by the project, and the page may not name another.
# Run with -DHELP_PAGE=<help.html> -DVERSION=<the project's version>.
file(READ "${HELP_PAGE}" page)
string(FIND "${page}" "id=\"help-whats-new\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${HELP_PAGE}: no \"What's new\" section (id=\"help-whats-new\")")
endif()
string(SUBSTRING "${page}" ${at} -1 notes)
if(NOT notes MATCHES "<h3>([^<]*)</h3>")
  message(FATAL_ERROR "${HELP_PAGE}: \"What's new\" names no release")
endif()
string(STRIP "${CMAKE_MATCH_1}" newest)
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${HELP_PAGE}: the newest release under \"What's new\" is ${newest}, but this build is "
                      "${VERSION}: write the notes of ${VERSION} there first")
endif()
