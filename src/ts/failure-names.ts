// Generated from core/data/commands.json by the core's build; do not edit.
// The recovery window's own names: the commands and the event only it uses.

export const CMD_GET_FAILURE_CARD = "get_failure_card";
export const CMD_COPY_NOTICE_TEXT = "copy_notice_text";
export const CMD_SHOW_NOTICE_ROW = "show_notice_row";
export const CMD_RESIZE_FAILURE_WINDOW = "resize_failure_window";
export const CMD_DISMISS_FAILURE_WINDOW = "dismiss_failure_window";

export const EV_FAILURE_CARD = "zidivar://failure-card";
