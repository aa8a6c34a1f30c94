// The Qt generic plugin that puts the ProgramDriver into the program when QT_QPA_GENERIC_PLUGINS
// names it; the program itself is not changed.

#include <QGenericPlugin>

#include "ProgramDriver.h"

class ProgramDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ProgramDriverPlugin.json")
public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare("telkoradriver", Qt::CaseInsensitive) == 0 ? new ProgramDriver : nullptr;
    }
};

#include "ProgramDriverPlugin.moc"
