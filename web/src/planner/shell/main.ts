// The planner's page script.
import { publish } from './api';
import { init } from './init';

publish();
void init();
