// The planner's page script.
import { openPresence, watchPresence } from './presence';

openPresence();
watchPresence();
