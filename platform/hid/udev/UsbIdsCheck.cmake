# The configure run refuses a malformed QLON_USB_IDS with the reason, instead
# of building rules for the placeholder ids the tools would fall back to. The
# rule is the settings' own: three vendor:product ids in hex, one per adapter
# kind, no id for two kinds, 0000:0000 for a kind the user has none of.

# Sets `reason` to why `value` is malformed, or to "" when it is usable.
function(qlon_usb_ids_problem value reason)
  set(${reason} "" PARENT_SCOPE)
  string(REPLACE "," ";" items "${value}")
  # A list drops empty items: count the commas instead.
  string(REGEX REPLACE "[^,]" "" commas "${value}")
  string(LENGTH "${commas}" count)
  if(NOT count EQUAL 2)
    math(EXPR ids "${count} + 1")
    set(${reason} "three ids are needed, one per adapter kind, and it has ${ids}" PARENT_SCOPE)
    return()
  endif()
  set(seen "")
  set(position 0)
  foreach(kind "debug adapter" "second-generation stick" "stick")
    list(GET items ${position} item)
    math(EXPR position "${position} + 1")
    set(id "")
    if(item MATCHES "^(0[xX])?0*([0-9a-fA-F]+):(0[xX])?0*([0-9a-fA-F]+)$")
      string(TOLOWER "${CMAKE_MATCH_2}:${CMAKE_MATCH_4}" id)
    endif()
    # Each number is at most ffff (its leading zeros are gone).
    if(NOT id MATCHES "^[0-9a-f]?[0-9a-f]?[0-9a-f]?[0-9a-f]:[0-9a-f]?[0-9a-f]?[0-9a-f]?[0-9a-f]$")
      set(${reason} "\"${item}\" (the ${kind}) is not a vendor:product id of two hex numbers up to ffff" PARENT_SCOPE)
      return()
    endif()
    if(id STREQUAL "0:0")
      continue()
    endif()
    if(id IN_LIST seen)
      set(${reason} "\"${item}\" names two adapter kinds; a kind decides how an adapter is reset and which firmware it takes" PARENT_SCOPE)
      return()
    endif()
    list(APPEND seen "${id}")
  endforeach()
endfunction()

# Stops the configure run when `value` (taken from `where`) is malformed.
function(qlon_check_usb_ids value where)
  if(value STREQUAL "")
    return()
  endif()
  qlon_usb_ids_problem("${value}" problem)
  if(problem)
    message(FATAL_ERROR "QLON_USB_IDS=\"${value}\" (${where}) is not valid: ${problem}. Give the ids of the "
                        "three adapter kinds as vvvv:pppp,vvvv:pppp,vvvv:pppp, with 0000:0000 for a kind you have no "
                        "adapter of.")
  endif()
endfunction()
