# Prints how many warnings Doxygen wrote to WARNINGS (cmake -DWARNINGS=<file> -P ...).
file(STRINGS ${WARNINGS} lines REGEX "warning:")
list(LENGTH lines count)
file(STRINGS ${WARNINGS} undocumented REGEX "is not documented")
list(LENGTH undocumented undocumented_count)
message("Doxygen: ${count} warnings (${undocumented_count} undocumented public symbols) in ${WARNINGS}")
