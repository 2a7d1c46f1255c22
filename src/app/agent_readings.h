#pragma once
// Where the agent reads the machine: the monitoring readers (process times, memory, uptime,
// sensors, the processor's power budget, the GPU's utilisation, the throttling flag) put in place
// of the agent's reading hooks. The agent itself depends on no other feature.

namespace velmo::app {

// Puts the monitoring readers in force for the agent scan and the smart alerts. Start-up, once,
// before any command or task runs.
void wire_agent_readings();

}  // namespace velmo::app
