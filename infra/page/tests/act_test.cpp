#include "infra/page/act.h"
