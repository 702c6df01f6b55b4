#include "ai/service.h"
