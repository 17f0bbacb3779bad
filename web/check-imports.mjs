#!/usr/bin/env node
// Fails when the page modules import one another in a circle, or against the planner's folder
// order (see docs/ARCHITECTURE.md). Usage: node web/check-imports.mjs
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findCycles, importGraph, layerViolations } from './imports.mjs';

const graph = importGraph(join(dirname(fileURLToPath(import.meta.url)), 'src'));
const cycles = findCycles(graph);
const against = layerViolations(graph);
for (const cycle of cycles) console.error(`import circle: ${[...cycle, cycle[0]].join(' → ')}`);
for (const [from, to] of against) console.error(`import against the folder order: ${from} → ${to}`);
if (cycles.length || against.length) process.exit(1);
console.log(`imports: ${graph.size} modules, no circle, folder order kept`);
