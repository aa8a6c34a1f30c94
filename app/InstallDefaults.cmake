# Puts the default settings file into the program folder when it has none; a settings file the
# program has already written there is never replaced.
if(NOT EXISTS "${DESTINATION}")
    file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
