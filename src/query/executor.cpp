#include "query/executor.h"
