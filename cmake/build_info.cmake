# Writes OUTPUT from TEMPLATE with what a build of the programs is: ZARN_VERSION (the project's
# version, passed in), ZARN_REVISION (the checkout's `git describe`, empty outside one) and
# ZARN_USB_IDS_TEXT (passed in). Run at every build, so the revision follows the checkout;
# configure_file rewrites the output only when its text changes, so nothing rebuilds for less.
execute_process(COMMAND git -C "${SOURCE}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE ZARN_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE failed)
if(failed)
  set(ZARN_REVISION "")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
