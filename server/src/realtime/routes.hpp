#pragma once
namespace tarnel {
class App;
// Registers the change feed (/realtime/v1/websocket): the WebSocket route, the LISTEN channel
// 'realtime' and the close of every socket when the server shuts down.
void register_realtime(App &app);
} // namespace tarnel
