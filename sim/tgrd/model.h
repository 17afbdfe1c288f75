#ifndef SIM_TGRD_MODEL_H
#define SIM_TGRD_MODEL_H
/*
 * System model of the manager-daemon simulator and the reply documents
 * built from it.
 *
 * MODEL FILE
 * ==========
 * An XML file, root element <tgrd_model>. Every value is an attribute
 * value and is copied into the replies verbatim (no number is ever parsed,
 * so "0x5dc", "U", "", or a 300-character text reach the client exactly as
 * written). An unknown element, an unknown attribute of <domain>, a
 * prefixed attribute, a child element inside a resource element, a
 * domain without a name, or a second <cpu>, <memory> or <mau> in one
 * domain make the load fail (the previous model stays in force).
 * Resource elements take any attributes (rule G below).
 *
 *   <tgrd_model [version="3.4"]>    the manager's version, answered in
 *                                   the VERSION line of "list -p"
 *     <pool> ... </pool>            the machine's resources (list-devices)
 *     <spconfig .../>  ...          configurations on the SP (list-spconfig)
 *     <domain name="..." ...> ... </domain>  ...   in list order
 *   </tgrd_model>
 *
 * Generic attribute rule ("G" below). For a resource element, each
 * attribute, in the order written, becomes one child of the reply's Item
 * (after its rasd:OtherResourceType):
 *   - an attribute whose name starts with an upper-case letter becomes a
 *     child ELEMENT of that name holding the value (Address="..." gives
 *     <Address>...</Address>, AllocationUnits="4" gives
 *     <AllocationUnits>4</AllocationUnits>);
 *   - any other attribute becomes <gprop:GenericProperty key="NAME">VALUE
 *     </gprop:GenericProperty>.
 *   - cpuset="8,9,10" (only on <crypto>) instead becomes one
 *     GenericProperty key="number" per comma-separated piece ("" gives none).
 * An attribute left out is a property left out of the reply.
 *
 * <pool> children (any number, any order; each kind keeps file order):
 *   <strand G/>   Item of Section "cpu"            (pid, strand_percent)
 *   <mblock G/>   Item of Section "memory"         (size, phys_addr)
 *   <crypto G/>   Item of Section "mau"
 *   <iobus G/>    Item of Section "physio_device"
 * A kind without any element gets no Section at all.
 *
 * <spconfig G/>: one Item of the single Section "spconfig" each
 *   (spconfig_name, spconfig_status). None: no Section.
 *
 * <domain> attributes (each optional except name; in file order within
 * each destination):
 *   name                    Content ovf:id; required. A name may repeat
 *                           (a manager listing a domain twice): all-domain
 *                           replies list each, a named request, start and
 *                           stop take the first.
 *   state                   list-domain tarn_info property "state"; left out:
 *                           no state property. Changed by start/stop-domain.
 *   failure-policy, master, uuid, extended-mapin-space, threading, wcore,
 *   cpu-arch                list-constraints tarn_info child ELEMENTS
 *   shutdown-group          list-constraints tarn_info property
 *   Address                 list-bindings tarn_info child ELEMENT (MAC)
 *   hostid                  list-bindings tarn_info property
 * A domain is BOUND unless its state is exactly "inactive".
 *
 * <domain> children:
 *   <cpu G/>       at most one; Section "cpu" (e.g. AllocationUnits="4")
 *   <vcpu G/>      a bound virtual CPU (vid, pid, strand_percent, cid,
 *                  util_percent): one <Item> child of the cpu Binding
 *   <memory G/>    at most one; Section "memory" (AllocationUnits="8G")
 *   <mblock G/>    a bound memory block: its GenericProperties go straight
 *                  into the memory Binding, in attribute order (write
 *                  real_addr, phys_addr, size)
 *   <mau G/>       at most one; Section "mau" (AllocationUnits="2")
 *   <crypto cpuset="..." G/>  a bound crypto unit: one child of the mau
 *                  Binding, <Section><Item><rasd:OtherResourceType>cpuset
 *                  </...> then the number properties and other G children
 *   <iobus G/>     Section "physio_device" (name, pseudonym, options)
 *   <vds G/>       Section "vds" (service_name)
 *   <volume G/>    Section "vds_volume" (vol_name, service_name, block_dev,
 *                  vol_opts, mpgroup)
 *   <vdisk G/>     Section "disk" (vdisk_name, vol_name, service_name,
 *                  timeout, id)
 *   <vsw G/>       Section "vsw" (service_name, Address, dev_path, mode,
 *                  default-vlan-id, pvid, vid, linkprop, mtu, id,
 *                  inter_vnet_link)
 *   <vnet G/>      Section "network" (vnet_name, service_name, Address,
 *                  mode, pvid, vid, linkprop, mtu, id)
 *   <var G/>       Section "var" (name, value)
 *   <vcc G/>       Section "vcc" (service_name, min_port, max_port)
 *   <console G/>   Section "console" (group, port, enable-log, service_name)
 *   <policy G/>    Section "policy" (policy_name, policy_enable, ...)
 * <vcpu>, <mblock> and <crypto> in a domain that is not bound fail the
 * load. Nothing is cross-checked otherwise: a vnet may name a switch that
 * does not exist, a vdisk a volume of any domain.
 *
 * REPLIES
 * =======
 * Every reply is one compact document (no text between elements):
 *   <?xml version="1.0" encoding="UTF-8"?>
 *   <TGR_interface xmlns:xsi=... xmlns:ovf=... xmlns:rasd=... xmlns:vssd=...
 *       xmlns:gprop=... xmlns:bind=... version="1.3"
 *       xsi:noNamespaceSchemaLocation="./schemas/combined-v3.xsd">
 *     <response><status>S</status><resp_msg>M</resp_msg></response>
 *     <cmd><action>A</action> DATA... </cmd>
 *   </TGR_interface>
 * followed by a line end. S is "success" or "failure". On success
 * resp_msg is empty (start/stop: Domain "NAME" started / stopped).
 * A per-domain DATA is
 *   <data version="3.0"><Envelope><References/>
 *     <Content xsi:type="ovf:VirtualSystem_Type" ovf:id="NAME"> SECTIONS
 *   </Content></Envelope></data>
 * and every SECTION is
 *   <Section xsi:type="ovf:ResourceAllocationSection_Type"><Item>
 *     <rasd:OtherResourceType>KIND</rasd:OtherResourceType> ... </Item>
 *   </Section>
 * System-wide replies hold one <data version="3.0"><Envelope> SECTIONS
 * </Envelope></data>.
 *
 * Actions (domain = the request's ovf:id; empty means none given):
 *   list-domain       all domains, or the named one: Section "tarn_info"
 *                     with the property "state" (when the domain has one).
 *   list-constraints  all domains, or the named one. Sections in this order:
 *                     tarn_info (the constraint attributes above), cpu,
 *                     memory, mau (the G attributes of <cpu>, <memory>,
 *                     <mau>, when present), then physio_device, vds,
 *                     vds_volume, disk, var, vcc, policy, one per element.
 *   list-bindings     all domains, or the named one. Sections in this order:
 *                     tarn_info (Address, hostid); cpu (present when <cpu>
 *                     or any <vcpu> is; a bound domain's cpu Item ends with
 *                     a bind:Binding holding one <Item> per <vcpu>, an
 *                     unbound domain's has no Binding); memory (only for a
 *                     bound domain with <memory> or <mblock>; its Item ends
 *                     with a bind:Binding of the mblock properties); mau
 *                     (present when <mau> or any <crypto> is; Binding as
 *                     for cpu); one physio_device per <iobus>; one vds per
 *                     <vds>, its Item ending with a bind:Binding holding one
 *                     <Item> (vol_name, vdisk_name, tarn_name) per volume
 *                     of that domain whose service_name equals the vds's
 *                     service_name and that some <vdisk> of any domain names
 *                     by service_name and vol_name (a BOUND volume, counted
 *                     once, with the first such vdisk in model order); one
 *                     network per <vnet>; one console per <console>.
 *   list-services     all domains, or the named one: one vsw per <vsw>.
 *   list-devices      system-wide: the <pool> Sections in the order cpu,
 *                     memory, mau, physio_device.
 *   list-spconfig     system-wide: the Section "spconfig".
 *                     For these two a domain name, when given, must name a
 *                     domain of the model; it selects nothing else.
 *   start-domain      the named domain's state becomes "active".
 *   stop-domain       the named domain's state becomes "bound".
 *                     Both fail for a domain that is not bound.
 * A failure (unknown domain, no domain for start/stop, start/stop of an
 * unbound domain) is
 *   <response><status>failure</status><resp_msg>TEXT</resp_msg></response>
 *   <cmd><action>A</action></cmd>
 * with TEXT e.g. Domain "NAME" not found.
 * A model with no domains answers list-domain with success and no data.
 */
#include <string>

struct sim_xml_request {
    std::string action, user, domain;   // decoded by the server from the request document
    std::string text;                   // the whole request document as received
};

struct sim_xml_answer {
    bool handled;        // false: action unknown to the model
    std::string body;    // the whole reply document text
};

/* Loads the model file at path and makes it the model in force, replacing
 * the previous one (domain states set by start/stop-domain are lost).
 * Returns false with a one-line reason in err, the previous model kept.
 * Safe to call from any thread, also while answers are being built. */
bool sim_model_load(const std::string &path, std::string &err);

/* The manager's version of the model in force ("" when it gives none). */
std::string sim_model_version();

/* Answers one XML request from the model in force (an empty model before
 * the first successful load). start-domain and stop-domain change the
 * model. Safe to call from any thread. */
sim_xml_answer sim_model_answer(const sim_xml_request &req);

#endif
