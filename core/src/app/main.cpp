#include "app/startup.h"
#include "transcribe/builtin_model.h"

// The image lives in its own library, linked only here and into what loads it.
int main() { zidivar_lib::run(zidivar_lib::transcribe::builtin_model_image()); }
